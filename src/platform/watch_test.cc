// The loop's epoll set against ppoll: for the same pollfds, the same
// revents, wait after wait, as the fds and their events change.
#include "platform/watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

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
    if (s.write_to_a) ASSERT_EQ(1, write(wr, s.write_to_a, 1));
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
// meanwhile ends it.
TEST(WatchSet, SleepsUntilAnFdIsReadyOrTheTimeout) {
  pipe_pair a;
  watch_set w;
  pollfd p{a.fd[0], POLLIN, 0};
  timespec t{0, 30 * 1000 * 1000};
  timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  EXPECT_EQ(0, w.poll(&p, 1, &t));
  clock_gettime(CLOCK_MONOTONIC, &after);
  const long long ms =
      (after.tv_sec - before.tv_sec) * 1000LL + (after.tv_nsec - before.tv_nsec) / 1000000;
  EXPECT_GE(ms, 29);
  ASSERT_EQ(1, write(a.fd[1], "y", 1));
  timespec day{86400, 0};
  EXPECT_EQ(1, w.poll(&p, 1, &day));
  EXPECT_EQ(POLLIN, p.revents);
  w.forget(a.fd[0]);
}

}  // namespace
}  // namespace keytimer::platform
