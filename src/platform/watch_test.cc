// The loop's epoll set against ppoll: for the same pollfds, the same
// revents, wait after wait, as the fds and their events change.
#include "platform/watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

namespace keytimer::platform {
namespace {

struct pipe_pair {
  pipe_pair() {
    if (pipe2(fd, O_CLOEXEC | O_NONBLOCK) != 0) abort();
  }
  ~pipe_pair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  int fd[2] = {-1, -1};
};

// The revents the set gives, beside ppoll's, for one look (no wait).
struct look {
  std::vector<short> set, ppoll;
  int set_count, ppoll_count;
};

look look_at(watch_set& w, std::vector<pollfd> p) {
  const timespec now{0, 0};
  look l;
  std::vector<pollfd> q = p;
  l.set_count = w.poll(p.data(), static_cast<int>(p.size()), &now);
  l.ppoll_count = ppoll(q.data(), q.size(), &now, nullptr);
  for (std::size_t i = 0; i < p.size(); ++i) {
    l.set.push_back(p[i].revents);
    l.ppoll.push_back(q[i].revents);
  }
  return l;
}

TEST(WatchSet, GivesWhatPpollGivesAsTheFdsAndTheirEventsChange) {
  pipe_pair a, b;
  char file_name[] = "/tmp/keytimer-watch-XXXXXX";
  const int file = mkstemp(file_name);
  ASSERT_GE(file, 0);
  unlink(file_name);
  // A number that is closed: one far above those in use (the lowest free
  // one would be the set's own epoll fd by the time it looks).
  const int closed = fcntl(file, F_DUPFD_CLOEXEC, 900);
  ASSERT_GE(closed, 900);
  ::close(closed);

  watch_set w;
  const int r = a.fd[0], wr = a.fd[1], r2 = b.fd[0];
  struct step {
    const char* what;
    std::vector<pollfd> fds;
    const char* write_to_a;  // written to pipe a before the look
    std::vector<short> want;
  } steps[] = {
      {"nothing to read", {{r, POLLIN, 0}, {r2, POLLIN, 0}}, nullptr, {0, 0}},
      {"a byte in a", {{r, POLLIN, 0}, {r2, POLLIN, 0}}, "x", {POLLIN, 0}},
      {"the same fd, another event", {{r, 0, 0}, {r2, POLLIN, 0}}, nullptr, {0, 0}},
      {"a's write end for output", {{wr, POLLOUT, 0}, {r, POLLIN, 0}}, nullptr, {POLLOUT, POLLIN}},
      {"r left out, then back", {{r2, POLLIN, 0}}, nullptr, {0}},
      {"back", {{r, POLLIN, 0}}, nullptr, {POLLIN}},
      {"a regular file is ready at once",
       {{file, POLLIN, 0}, {r2, POLLIN, 0}},
       nullptr,
       {POLLIN, 0}},
      {"a closed number", {{closed, POLLIN, 0}, {r, POLLIN, 0}}, nullptr, {POLLNVAL, POLLIN}},
      {"a negative fd is passed over", {{-1, POLLIN, 0}, {r, POLLIN, 0}}, nullptr, {0, POLLIN}},
  };
  for (const step& s : steps) {
    if (s.write_to_a) {
      ASSERT_EQ(1, write(wr, s.write_to_a, 1));
    }
    const look l = look_at(w, s.fds);
    EXPECT_EQ(s.want, l.set) << s.what;
    EXPECT_EQ(l.ppoll, l.set) << s.what;
    EXPECT_EQ(l.ppoll_count, l.set_count) << s.what;
  }
  w.forget(r);
  w.forget(wr);
  w.forget(r2);
  ::close(file);
}

// A wait with nothing ready sleeps for its timeout, and a byte that comes
// meanwhile ends it: what went wrong, or "".
std::string sleeps_until_ready_or_timeout() {
  pipe_pair a;
  watch_set w;
  pollfd p{a.fd[0], POLLIN, 0};
  timespec t{0, 30 * 1000 * 1000};
  timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  const int quiet = w.poll(&p, 1, &t);
  clock_gettime(CLOCK_MONOTONIC, &after);
  const long long ms =
      (after.tv_sec - before.tv_sec) * 1000LL + (after.tv_nsec - before.tv_nsec) / 1000000;
  if (quiet != 0) return "a quiet wait gave " + std::to_string(quiet);
  if (ms < 29) return "a 30 ms wait ended after " + std::to_string(ms) + " ms";
  if (write(a.fd[1], "y", 1) != 1) return "write";
  timespec day{86400, 0};
  const int got = w.poll(&p, 1, &day);
  w.forget(a.fd[0]);
  if (got != 1 || p.revents != POLLIN) return "a byte gave " + std::to_string(got);
  return "";
}

// The same in a child whose epoll_pwait2 fails with err, as under a filter
// of system calls that does not know it (EPERM, a service manager's) or on
// a kernel before it (ENOSYS): the set waits with epoll_wait instead.
std::string sleeps_without_epoll_pwait2(int err) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "pipe";
  const pid_t child = fork();
  if (child == 0) {
    ::close(out[0]);
    sock_filter f[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_epoll_pwait2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof f / sizeof f[0]), f};
    std::string why = "the filter was refused";
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0)
      why = sleeps_until_ready_or_timeout();
    if (write(out[1], why.data(), why.size()) < 0) _exit(2);
    _exit(0);
  }
  ::close(out[1]);
  std::string why;
  char buf[256];
  for (ssize_t r; (r = read(out[0], buf, sizeof buf)) > 0;)
    why.append(buf, static_cast<std::size_t>(r));
  ::close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended badly";
  return why;
}

// The loop's own timers stay in the set through a look that does not watch
// them: the waits on either side of it change nothing in the set.
TEST(WatchSet, KeepsWhatALookLeavesOutForTheWaitsAroundIt) {
  pipe_pair line, timer;
  watch_set w;
  const timespec now{0, 0};
  pollfd waiting[] = {{line.fd[0], POLLIN, 0}, {timer.fd[0], POLLIN, 0}};
  EXPECT_EQ(0, w.poll(waiting, 2, &now));
  const long after_first = w.changes();
  EXPECT_EQ(2, after_first);

  // The look watches the line alone; the timer, ready meanwhile, is kept
  // and not given.
  ASSERT_EQ(1, write(timer.fd[1], "t", 1));
  const int keep[] = {timer.fd[0]};
  pollfd looking[] = {{line.fd[0], POLLIN, 0}};
  EXPECT_EQ(0, w.poll(looking, 1, &now, keep, 1));
  EXPECT_EQ(0, looking[0].revents);
  EXPECT_EQ(after_first, w.changes());

  // The next wait finds it there, ready, with no change to the set.
  pollfd again[] = {{line.fd[0], POLLIN, 0}, {timer.fd[0], POLLIN, 0}};
  EXPECT_EQ(1, w.poll(again, 2, &now));
  EXPECT_EQ(0, again[0].revents);
  EXPECT_EQ(POLLIN, again[1].revents);
  EXPECT_EQ(after_first, w.changes());

  // Without `keep` a look takes out what it does not watch, as before.
  pollfd plain[] = {{line.fd[0], POLLIN, 0}};
  EXPECT_EQ(0, w.poll(plain, 1, &now));
  EXPECT_EQ(after_first + 1, w.changes());
}

TEST(WatchSet, SleepsUntilAnFdIsReadyOrTheTimeout) {
  EXPECT_EQ("", sleeps_until_ready_or_timeout());
  EXPECT_EQ("", sleeps_without_epoll_pwait2(EPERM)) << "EPERM";
  EXPECT_EQ("", sleeps_without_epoll_pwait2(ENOSYS)) << "ENOSYS";
}

}  // namespace
}  // namespace keytimer::platform
