// The fds the loop waits on, kept from one wait to the next in an epoll set.
//
// A ppoll hooks every fd it is given onto that fd's wait queue, and on its
// return looks at each again and unhooks them all, between the wake and the
// firing's write; on a machine where many timers wake at the same instant
// each waits behind the others' wakes. The set keeps its fds hooked: a wait
// changes only what differs from the last (an fd no longer watched, other
// events), before it sleeps, and a wake looks at what woke it alone.
// poll() takes the same pollfds as ppoll and gives the same revents; an fd
// that cannot be in the set (a regular file) is ready at once, as ppoll has
// it.
//
// The set would keep watching a closed fd while another descriptor of its
// file stays open, and the kernel drops one whose file is closed, unknown to
// the set: so what closes an fd the loop may watch tells the set first
// (forget_watched_fd).
#pragma once

struct epoll_event;
struct pollfd;
struct timespec;

namespace keytimer::platform {

constexpr int MAX_WATCHED = 6 + 40;  // the most one wait watches (32 clients among them)
constexpr int MAX_KEPT = 2;          // the most a wait keeps without watching them

class watch_set {
 public:
  watch_set() = default;
  watch_set(const watch_set&) = delete;
  watch_set& operator=(const watch_set&) = delete;
  ~watch_set();

  // As ppoll(p, n, timeout, nullptr), on the set. The fds in `keep` that
  // the set holds stay in it though this wait does not watch them (what
  // they report is not given): a look that does not sleep leaves the set as
  // the waits around it want it (at most MAX_KEPT of them). Only for a wait
  // that does not sleep: one that did would wake for them.
  int poll(pollfd* p, int n, const timespec* timeout, const int* keep = nullptr, int n_keep = 0);
  // fd is about to be closed: out of the set.
  void forget(int fd);
  // Out with every fd the set holds but those named (the loop's own): how
  // many went.
  int forget_all_but(const int* own, int n_own);
  // How many changes the set has asked of the kernel (fds put in, their
  // events changed, taken out: one epoll_ctl each) since it was made.
  long changes() const { return changes_; }

 private:
  struct held {
    int fd;
    short events;
  };
  short hold(int fd, short events);
  int wait(epoll_event* ev, const timespec* timeout);

  int ep_ = -1;
  bool pwait2_ = true;
  held held_[MAX_WATCHED + MAX_KEPT];
  int held_count_ = 0;
  long changes_ = 0;
};

// The set of the loop's waits, and the one of the moment after a firing,
// which watches fewer fds (so that neither changes the other's).
watch_set& watched();
watch_set& watched_aside();

// Whatever closes an fd the loop may have watched (the line, the signals'
// fd, the control socket's listener and clients) says so first: out of both
// sets.
void forget_watched_fd(int fd);

}  // namespace keytimer::platform
