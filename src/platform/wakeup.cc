/*
 * Keeps the flag under a mutex, so a raise with nobody asleep is held for the next wait, and
 * several before it count as one.
 */
#include "platform/wakeup.h"

#include <cerrno>

namespace keytimer::platform {

wakeup::wakeup() {
  pthread_mutex_init(&mutex_, nullptr);
  pthread_cond_init(&cond_, nullptr);  // CLOCK_REALTIME
}

wakeup::~wakeup() {
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

void wakeup::raise() {
  pthread_mutex_lock(&mutex_);
  raised_ = true;
  // A waiter not yet counted tests raised_ after this, so it needs no broadcast.
  bool sleepers = sleepers_ > 0;
  pthread_mutex_unlock(&mutex_);
  // Woken after the unlock, a sleeper does not wait again for the mutex.
  if (sleepers) pthread_cond_broadcast(&cond_);
}

bool wakeup::wait_until(const timespec& deadline) {
  pthread_mutex_lock(&mutex_);
  while (!raised_) {
    ++sleepers_;
    int r = pthread_cond_timedwait(&cond_, &mutex_, &deadline);
    --sleepers_;
    if (r == ETIMEDOUT) break;
  }
  // A raise that came just as the deadline passed still counts.
  bool was = raised_;
  raised_ = false;
  pthread_mutex_unlock(&mutex_);
  return was;
}

void wakeup::wait() {
  pthread_mutex_lock(&mutex_);
  // Of several sleepers woken, the first takes the flag; the rest sleep on.
  while (!raised_) {
    ++sleepers_;
    pthread_cond_wait(&cond_, &mutex_);
    --sleepers_;
  }
  raised_ = false;
  pthread_mutex_unlock(&mutex_);
}

}  // namespace keytimer::platform
