#include "platform/watch.h"

#include <poll.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace keytimer::platform {
namespace {

bool among(int fd, const int* own, int n_own) {
  for (int i = 0; i < n_own; ++i)
    if (own[i] == fd) return true;
  return false;
}

}  // namespace

watch_set::~watch_set() {
  if (ep_ >= 0) ::close(ep_);
}

int watch_set::poll(pollfd* p, int n, const timespec* timeout, const int* keep, int n_keep) {
  if (ep_ < 0) ep_ = epoll_create1(EPOLL_CLOEXEC);
  if (ep_ < 0) return ppoll(p, static_cast<nfds_t>(n), timeout, nullptr);
  // What is no longer watched goes first: its number may come again below
  // with another file behind it.
  if (n_keep > MAX_KEPT) n_keep = MAX_KEPT;
  for (int h = 0; h < held_count_;) {
    bool wanted = false;
    for (int i = 0; i < n && !wanted; ++i) wanted = p[i].fd == held_[h].fd;
    if (wanted || among(held_[h].fd, keep, n_keep)) {
      ++h;
    } else {
      epoll_ctl(ep_, EPOLL_CTL_DEL, held_[h].fd, nullptr);
      ++changes_;
      held_[h] = held_[--held_count_];
    }
  }
  int ready = 0;
  for (int i = 0; i < n; ++i) {
    p[i].revents = 0;
    if (p[i].fd < 0) continue;
    const short got = hold(p[i].fd, p[i].events);
    if (got) {
      p[i].revents = got;
      ++ready;
    }
  }
  epoll_event ev[MAX_WATCHED + MAX_KEPT];
  const timespec none{0, 0};
  const timespec* t = ready > 0 ? &none : timeout;  // one is ready already: only look at the others
  const int r = wait(ev, t);
  if (r < 0) return ready > 0 ? ready : -1;
  for (int e = 0; e < r; ++e) {
    for (int i = 0; i < n; ++i) {
      if (p[i].fd != ev[e].data.fd) continue;
      if (!p[i].revents) ++ready;
      p[i].revents = static_cast<short>(p[i].revents | static_cast<short>(ev[e].events));
      break;
    }
  }
  return ready;
}

void watch_set::forget(int fd) {
  for (int h = 0; h < held_count_; ++h) {
    if (held_[h].fd != fd) continue;
    epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
    ++changes_;
    held_[h] = held_[--held_count_];
    return;
  }
}

int watch_set::forget_all_but(const int* own, int n_own) {
  int gone = 0;
  for (int h = 0; h < held_count_;) {
    if (among(held_[h].fd, own, n_own)) {
      ++h;
    } else {
      forget(held_[h].fd);
      ++gone;
    }
  }
  return gone;
}

// Puts fd in the set with these events unless it is there with them; the
// revents of an fd that cannot be in it, 0 otherwise.
short watch_set::hold(int fd, short events) {
  int h = 0;
  while (h < held_count_ && held_[h].fd != fd) ++h;
  if (h < held_count_ && held_[h].events == events) return 0;
  epoll_event ev{};
  ev.events = static_cast<std::uint32_t>(static_cast<unsigned short>(events));
  ev.data.fd = fd;
  ++changes_;
  if (h < held_count_) {
    if (epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &ev) == 0) {
      held_[h].events = events;
      return 0;
    }
    held_[h] = held_[--held_count_];  // gone from the set: added again below
    ++changes_;
  }
  // Room for every fd of a wait and what it keeps: what it neither watches
  // nor keeps left the set above.
  if (epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) == 0) {
    held_[held_count_++] = {fd, events};
    return 0;
  }
  if (errno == EBADF) return POLLNVAL;
  // A regular file: ready for what was asked, as poll has it.
  return static_cast<short>(events & (POLLIN | POLLOUT));
}

// epoll_pwait2 sleeps to the nanosecond; a kernel before 5.11 has only
// epoll_wait, whose milliseconds are rounded up, and so does a filter of
// system calls that does not know it (it answers EPERM).
int watch_set::wait(epoll_event* ev, const timespec* timeout) {
  if (pwait2_) {
    const int r = epoll_pwait2(ep_, ev, MAX_WATCHED + MAX_KEPT, timeout, nullptr);
    if (r >= 0 || (errno != ENOSYS && errno != EPERM)) return r;
    pwait2_ = false;
  }
  int ms = -1;
  if (timeout) {
    const long long whole =
        timeout->tv_sec * 1000LL + (timeout->tv_nsec + 999999) / 1000000;  // rounded up
    ms = whole > INT_MAX ? INT_MAX : static_cast<int>(whole);
  }
  return epoll_wait(ep_, ev, MAX_WATCHED + MAX_KEPT, ms);
}

watch_set& watched() {
  static watch_set set;
  return set;
}

watch_set& watched_aside() {
  static watch_set set;
  return set;
}

void forget_watched_fd(int fd) {
  if (fd < 0) return;
  watched().forget(fd);
  watched_aside().forget(fd);
}

}  // namespace keytimer::platform
