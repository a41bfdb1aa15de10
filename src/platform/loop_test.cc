// The loop as a reactor: what registers with it runs when its moment comes,
// in its turn, and not once it is removed.
#include "platform/loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pc_clock.h"
#include "platform/watch.h"

namespace keytimer::platform {
namespace {

// A pipe whose ends do not block; closed (and out of the loop) at the end.
struct pipe_pair {
  int r = -1, w = -1;
  pipe_pair() {
    int fd[2];
    if (::pipe2(fd, O_NONBLOCK | O_CLOEXEC) == 0) {
      r = fd[0];
      w = fd[1];
    }
  }
  ~pipe_pair() {
    close_read();
    close_write();
  }
  void put(const char* text) const { ASSERT_GT(::write(w, text, std::strlen(text)), 0); }
  void close_read() {
    if (r < 0) return;
    unwatch_fd(r);
    forget_watched_fd(r);
    ::close(r);
    r = -1;
  }
  void close_write() {
    if (w < 0) return;
    unwatch_fd(w);
    forget_watched_fd(w);
    ::close(w);
    w = -1;
  }
};

bool never(void*) {
  return false;
}

// One turn of the loop that does not sleep.
bool look() {
  return run_until(condition{never, nullptr}, 0);
}

// What an fd's handler saw: each call's revents and the bytes it read.
struct seen {
  std::vector<short> calls;
  std::string read;
};

void note(int fd, short revents, void* data) {
  seen& s = *static_cast<seen*>(data);
  s.calls.push_back(revents);
  char buf[16];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) s.read.append(buf, static_cast<std::size_t>(n));
}

TEST(Reactor, AnFdsHandlerRunsWithWhatCameAsItsEventsSayAndNotOnceRemoved) {
  pipe_pair p;
  ASSERT_GE(p.r, 0);
  seen s;
  ASSERT_TRUE(watch_fd(p.r, POLLIN, note, &s));
  EXPECT_TRUE(fd_watched(p.r));

  EXPECT_FALSE(look());  // nothing came: no call, the deadline ends it
  EXPECT_TRUE(s.calls.empty());

  p.put("x");
  EXPECT_FALSE(look());
  ASSERT_EQ(1u, s.calls.size());
  EXPECT_EQ(POLLIN, s.calls[0]);
  EXPECT_EQ("x", s.read);

  // Watched for nothing but a hang-up, bytes that wait call nothing.
  modify_fd(p.r, 0);
  p.put("y");
  EXPECT_FALSE(look());
  EXPECT_EQ(1u, s.calls.size());
  modify_fd(p.r, POLLIN);
  EXPECT_FALSE(look());
  EXPECT_EQ(2u, s.calls.size());
  EXPECT_EQ("xy", s.read);

  // A wait with no deadline ends when its condition holds after a turn.
  p.put("z");
  std::size_t before = s.calls.size();
  EXPECT_TRUE(run_until([&] { return s.calls.size() > before; }, NO_DEADLINE));
  EXPECT_EQ("xyz", s.read);

  // The other end went away: a hang-up, though it was not asked for.
  p.close_write();
  before = s.calls.size();
  EXPECT_FALSE(look());
  ASSERT_EQ(before + 1, s.calls.size());
  EXPECT_TRUE(s.calls.back() & POLLHUP);

  unwatch_fd(p.r);
  EXPECT_FALSE(fd_watched(p.r));
  EXPECT_FALSE(look());
  EXPECT_EQ(before + 1, s.calls.size());
  EXPECT_EQ(0, registrations());
}

// Handlers that log their name, and may remove or add others meanwhile.
struct turn_log {
  std::vector<std::string> order;
  int remove = -1;    // the fd the "feature" handler removes
  int add = -1;       // and the fd it watches then
  bool self = false;  // it removes itself too
};
turn_log* logged = nullptr;

void by_name(const char* name, int fd) {
  logged->order.push_back(name);
  char buf[16];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

void answer_turn(int fd, short, void*) {
  by_name("answer", fd);
}
void signal_turn(int fd, short, void*) {
  by_name("signal", fd);
}
void wait_turn(int fd, short, void*) {
  by_name("wait", fd);
}
void added_turn(int fd, short, void*) {
  by_name("added", fd);
}
void feature_turn(int fd, short, void*) {
  by_name("feature", fd);
  if (logged->remove >= 0) unwatch_fd(logged->remove);
  if (logged->add >= 0) watch_fd(logged->add, POLLIN, added_turn, nullptr, fd_turn::wait);
  if (logged->self) unwatch_fd(fd);
  logged->remove = logged->add = -1;
  logged->self = false;
}

TEST(Reactor, HandlersTakeTheirTurnsInOrderAndOneRemovedInATurnIsNotCalled) {
  pipe_pair wait_fd, feature, signal, answer, added;
  turn_log log;
  logged = &log;
  // Registered last first: the turns, not the order of registration, say
  // who goes first.
  ASSERT_TRUE(watch_fd(wait_fd.r, POLLIN, wait_turn, nullptr, fd_turn::wait));
  ASSERT_TRUE(watch_fd(feature.r, POLLIN, feature_turn, nullptr, fd_turn::feature));
  ASSERT_TRUE(watch_fd(signal.r, POLLIN, signal_turn, nullptr, fd_turn::signal));
  ASSERT_TRUE(watch_fd(answer.r, POLLIN, answer_turn, nullptr, fd_turn::answer));
  for (const pipe_pair* p : {&wait_fd, &feature, &signal, &answer, &added}) p->put("!");

  EXPECT_FALSE(look());
  EXPECT_EQ((std::vector<std::string>{"answer", "signal", "feature", "wait"}), log.order);

  // The feature's handler removes the wait's fd, which is ready in the same
  // turn, and watches another in its place (it may take the freed slot):
  // neither is called with what the turn saw for the removed one.
  for (const pipe_pair* p : {&wait_fd, &feature, &signal, &answer}) p->put("!");
  log.order.clear();
  log.remove = wait_fd.r;
  log.add = added.r;
  EXPECT_FALSE(look());
  EXPECT_EQ((std::vector<std::string>{"answer", "signal", "feature"}), log.order);
  EXPECT_FALSE(fd_watched(wait_fd.r));
  EXPECT_TRUE(fd_watched(added.r));

  // At the next turn the added one has its turn; a handler that removes
  // itself is not called again.
  for (const pipe_pair* p : {&feature, &signal, &answer}) p->put("!");
  log.order.clear();
  log.self = true;
  EXPECT_FALSE(look());
  EXPECT_EQ((std::vector<std::string>{"answer", "signal", "feature", "added"}), log.order);
  for (const pipe_pair* p : {&feature, &signal, &answer, &added}) p->put("!");
  log.order.clear();
  EXPECT_FALSE(look());
  EXPECT_EQ((std::vector<std::string>{"answer", "signal", "added"}), log.order);

  for (pipe_pair* p : {&wait_fd, &feature, &signal, &answer, &added}) p->close_read();
  EXPECT_EQ(0, registrations());
  logged = nullptr;
}

struct ticks {
  int count = 0;
  int id = -1;
  int again = 0;  // how many more times it arms itself for a moment gone
};

void tick(void* data) {
  ticks& t = *static_cast<ticks*>(data);
  ++t.count;
  if (t.again > 0) {
    --t.again;
    move_deadline(t.id, monotonic_ns() - 1);
  }
}

TEST(Reactor, ADeadlineRunsOnceWhenItsMomentComesAndAgainWhenArmedAgain) {
  ticks t;
  t.id = add_deadline(monotonic_ns() - 1, tick, &t);
  ASSERT_GE(t.id, 0);
  EXPECT_FALSE(look());
  EXPECT_EQ(1, t.count);
  EXPECT_FALSE(look());  // spent
  EXPECT_EQ(1, t.count);

  move_deadline(t.id, monotonic_ns() + 3600 * NS_PER_S);  // an hour on
  EXPECT_FALSE(look());
  EXPECT_EQ(1, t.count);

  // A handler that arms itself again for a moment gone runs once a turn.
  t.again = 2;
  move_deadline(t.id, monotonic_ns() - 1);
  EXPECT_FALSE(look());
  EXPECT_EQ(2, t.count);
  EXPECT_FALSE(look());
  EXPECT_EQ(3, t.count);
  EXPECT_FALSE(look());
  EXPECT_EQ(4, t.count);
  EXPECT_FALSE(look());
  EXPECT_EQ(4, t.count);

  // A deadline ends the sleep of a wait that has none of its own, and its
  // handler's work is looked at at once.
  move_deadline(t.id, monotonic_ns() + 20 * 1000 * 1000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(run_until([&] { return t.count == 5; }, NO_DEADLINE));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(20));
  EXPECT_LT(took, std::chrono::milliseconds(500));

  // Removed, it runs no more, armed or not.
  move_deadline(t.id, monotonic_ns() - 1);
  remove_deadline(t.id);
  move_deadline(t.id, monotonic_ns() - 1);
  EXPECT_FALSE(look());
  EXPECT_EQ(5, t.count);
  EXPECT_EQ(0, registrations());
}

int steps_heard = 0;
void heard_step(void*) {
  ++steps_heard;
}
void step_ends_the_wait(void*) {
  end_wait();
}
void step_now(void*) {
  clock_stepped();
}

TEST(Reactor, AClockStepReachesTheListenersAndEndsAWaitThatMayEndEarly) {
  steps_heard = 0;
  const int counted = add_clock_step_listener(heard_step, nullptr);
  ASSERT_GE(counted, 0);
  clock_stepped();
  EXPECT_EQ(1, steps_heard);

  {
    // The step comes while the wait sleeps with no deadline: it ends it,
    // as its deadline would, at once.
    early_end_scope early;
    const int ender = add_clock_step_listener(step_ends_the_wait, nullptr);
    const int soon = add_deadline(monotonic_ns() + 10 * 1000 * 1000, step_now, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(run_until(condition{never, nullptr}, NO_DEADLINE));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(2, steps_heard);
    remove_deadline(soon);
    remove_clock_step_listener(ender);
  }

  // Removed, a listener hears nothing more.
  remove_clock_step_listener(counted);
  clock_stepped();
  EXPECT_EQ(2, steps_heard);
  EXPECT_EQ(0, registrations());
}

TEST(Reactor, AnEndIsTheWaitsThatMayEndEarlyAndNothingElsewhere) {
  pipe_pair p;
  seen s;
  ASSERT_TRUE(watch_fd(p.r, POLLIN, note, &s));
  ticks t;
  t.id = add_deadline(NO_DEADLINE, tick, &t);

  // Outside a scope an end is nothing: the wait goes on to its condition.
  end_wait();
  move_deadline(t.id, monotonic_ns() + 10 * 1000 * 1000);
  {
    early_end_scope early;
    EXPECT_TRUE(run_until([&] { return t.count == 1; }, NO_DEADLINE));
  }

  // Asked before the wait, within the scope: the wait only looks (what
  // came is handled) and ends.
  {
    early_end_scope early;
    end_wait();
    p.put("x");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(run_until(condition{never, nullptr}, NO_DEADLINE));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ("x", s.read);
    // Taken by that wait: the next one waits again.
    move_deadline(t.id, monotonic_ns() + 10 * 1000 * 1000);
    EXPECT_TRUE(run_until([&] { return t.count == 2; }, NO_DEADLINE));
  }
  remove_deadline(t.id);
  p.close_read();
  EXPECT_EQ(0, registrations());
}

bool holding = false;
bool hold_now() {
  return holding;
}
void release_after_three(void* data) {
  ticks& t = *static_cast<ticks*>(data);
  if (++t.count < 3)
    move_deadline(t.id, monotonic_ns() - 1);
  else
    holding = false;
}

TEST(Reactor, WhileTheWorkIsHeldTheDeadlineWaitsAndTheHandlersRun) {
  holding = true;
  set_work_hold(hold_now);
  ticks t;
  t.id = add_deadline(monotonic_ns() - 1, release_after_three, &t);
  // The deadline is long past, but the wait goes on while the work is held.
  EXPECT_FALSE(run_until(condition{never, nullptr}, 0));
  EXPECT_EQ(3, t.count);
  EXPECT_FALSE(holding);
  set_work_hold(nullptr);
  remove_deadline(t.id);
  EXPECT_EQ(0, registrations());
}

TEST(Reactor, TheLinesWaitSaysWhatEndedItAndLeavesItsFdOut) {
  pipe_pair p;
  waiting w;
  w.fd = p.r;
  w.line_in = true;
  w.line_gone = true;
  w.until_ns = 0;
  EXPECT_EQ(woke::time, host_wait(w));
  p.put("x");
  EXPECT_EQ(woke::line_in, host_wait(w));
  EXPECT_FALSE(fd_watched(p.r));
  char c;
  ASSERT_EQ(1, ::read(p.r, &c, 1));
  p.close_write();
  w.line_in = false;
  EXPECT_EQ(woke::line_gone, host_wait(w));
  EXPECT_EQ(0, registrations());
}

}  // namespace
}  // namespace keytimer::platform
