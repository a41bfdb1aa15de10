/*
 * wait_seconds sleeps through rs_wait and reads the clock again after each return, so a sleep that
 * ends early is taken up again until the target is reached or the line is lost. idle_second sleeps
 * just once, and a timer_wait around it lets callbacks end that sleep.
 */
#include "timer/wait_seconds.h"

#include "line/port.h"
#include "platform/control_socket.h"
#include "platform/pc_clock.h"

namespace keytimer {
namespace {

void end_the_wait() {
  platform::end_wait();
}

void clock_was_set(void*) {
  platform::end_wait();
}

}  // namespace

timer_wait::timer_wait()
    : step_listener_(platform::add_clock_step_listener(clock_was_set, nullptr)) {
  platform::set_request_listener(end_the_wait);
  // Asked after the listener is set, so that work already waiting by then ends the wait too.
  if (platform::request_work_waits()) platform::end_wait();
}

timer_wait::~timer_wait() {
  platform::remove_clock_step_listener(step_listener_);
  platform::set_request_listener(nullptr);
}

bool idle_second(bool requests) {
  if (!requests) return rs_wait(platform::next_second_ns()) != RS_LOST;
  timer_wait waiting;
  return rs_wait(platform::next_second_ns()) != RS_LOST;
}

void wait_seconds(std::int16_t n) {
  std::int64_t now = platform::pc_clock_now();
  const std::int64_t target = now + n;
  const bool whole = platform::current_clock().tells_steps();
  while (now < target) {
    const std::int64_t until = whole ? target * platform::NS_PER_S : platform::next_second_ns();
    if (rs_wait(until) == RS_LOST) return;
    now = platform::pc_clock_now();
  }
}

}  // namespace keytimer
