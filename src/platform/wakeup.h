// A wakeup: a flag that one thread raises and another sleeps on.
//
// The receive thread raises it when a byte reaches the ring, the
// transmitter when it is free, the handler when XON arrives; the program
// clock's idle() sleeps on it until it is raised or the next second begins.
// Deadlines are on CLOCK_REALTIME (pthread_cond_timedwait), so that a
// time-faking tool moves them with the clock.
#pragma once

#include <pthread.h>
#include <time.h>

namespace keytimer::platform {

class wakeup {
 public:
  wakeup();
  ~wakeup();
  wakeup(const wakeup&) = delete;
  wakeup& operator=(const wakeup&) = delete;

  // Raises the flag and wakes every sleeper.
  void raise();
  // Sleeps until the flag is raised or the realtime deadline passes; takes
  // the flag down. Returns true when it was raised.
  bool wait_until(const timespec& realtime_deadline);
  // Sleeps until the flag is raised (no deadline); takes it down.
  void wait();

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  bool raised_ = false;
  int sleepers_ = 0;
};

}  // namespace keytimer::platform
