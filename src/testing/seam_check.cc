// Every unit test stands alone: after each test, the process-wide seams are
// back as the program has them (the host's line, console and clock; the
// host's tty closed and as configured at the start; the signals as the
// process found them and no prompt open; no schedule tables; the run
// settings at their defaults). A test that leaves
// one behind fails, named, and the seam is put back so that the tests after it run on the real
// ground. The check registers itself with GoogleTest before main.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "files/schedule.h"
#include "line/line_backend.h"
#include "line/line_io.h"
#include "line/port.h"
#include "platform/clock_sync.h"
#include "platform/console.h"
#include "platform/exit_path.h"
#include "platform/loop.h"
#include "platform/pc_clock.h"
#include "platform/signals.h"
#include "platform/tty.h"
#include "settings/run_settings.h"
#include "timer/fired_state.h"
#include "timer/listing.h"
#include "timer/week.h"

namespace keytimer::testing {
namespace {

bool same_text(const char* a, const char* b) {
  return a == b || (a && b && std::strcmp(a, b) == 0);
}

// The settings that differ from their defaults, by name.
std::string changed_settings() {
  const run_settings_t& s = run_settings;
  const run_settings_t d{};
  std::string changed;
  auto note = [&](bool differs, const char* name) {
    if (differs) changed += std::string(changed.empty() ? "" : ", ") + name;
  };
  note(s.test_mode != d.test_mode, "test_mode");
  note(s.debug_mode != d.debug_mode, "debug_mode");
  note(s.slow_mode != d.slow_mode, "slow_mode");
  note(s.short_mode != d.short_mode, "short_mode");
  note(s.no_rsinit != d.no_rsinit, "no_rsinit");
  note(s.init_mode != d.init_mode, "init_mode");
  note(s.save_mode != d.save_mode, "save_mode");
  note(s.load_mode != d.load_mode, "load_mode");
  note(!same_text(s.filename, d.filename), "filename");
  note(!same_text(s.dicname, d.dicname), "dicname");
  note(!same_text(s.key_number, d.key_number), "key_number");
  note(!same_text(s.ttydev, d.ttydev), "ttydev");
  note(s.prog_num != d.prog_num, "prog_num");
  note(s.correct_sec != d.correct_sec, "correct_sec");
  note(s.correct_sec_week != d.correct_sec_week, "correct_sec_week");
  note(s.correct_sec_month != d.correct_sec_month, "correct_sec_month");
  note(s.clock_offset != d.clock_offset, "clock_offset");
  note(std::strcmp(s.device_phrase, d.device_phrase) != 0, "device_phrase");
  return changed;
}

bool same_settings(const platform::line_config& a, const platform::line_config& b) {
  return a.ttydev == b.ttydev && a.optional == b.optional;
}

class seam_check : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    sigprocmask(SIG_SETMASK, nullptr, &mask_found_);
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    if (&port_line() != &tty_line()) {
      ADD_FAILURE() << "the test left its line installed";
      set_port_line(nullptr);
    }
    if (&platform::current_line() != &platform::host_tty()) {
      ADD_FAILURE() << "the test left its host line installed";
      platform::set_line(nullptr);
    }
    if (&platform::current_console() != &platform::real_console()) {
      ADD_FAILURE() << "the test left its console installed";
      platform::set_console(nullptr);
    }
    if (platform::debug_mode()) {
      ADD_FAILURE() << "the test left the console's debug mode on";
      platform::set_debug_mode(false);
    }
    if (&platform::current_clock() != &platform::host_clock()) {
      ADD_FAILURE() << "the test left its clock installed";
      platform::set_clock(nullptr);
    }
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    if (platform::signal_fd() >= 0 ||
        sigismember(&mask, SIGINT) != sigismember(&mask_found_, SIGINT)) {
      ADD_FAILURE() << "the test left its signals installed";
      platform::remove_signal_handlers();
    }
    if (platform::prompt_open() || platform::abort_status() != 0) {
      ADD_FAILURE() << "the test left the prompt open or its status set";
      platform::close_prompt();
      platform::set_abort_status(0);
    }
    if (!platform::set_prompt_holds_work(true)) {
      ADD_FAILURE() << "the test left the prompt not holding a job's work";
    }
    if (!fired_state_file().empty()) {
      ADD_FAILURE() << "the test left the state file of the firings kept";
      close_fired_state();
    }
    if (platform::current_clock_sync_probe()) {
      ADD_FAILURE() << "the test left its clock sync probe installed";
      platform::set_clock_sync_probe(nullptr);
    }
    if (held_send_rule() != held_send::waits_on) {
      ADD_FAILURE() << "the test left the line's held-send rule at stops";
      set_held_send_rule(held_send::waits_on);
    }
    if (service_statuses()) {
      ADD_FAILURE() << "the test left the service statuses on";
      set_service_statuses(false);
    }
    if (platform::host_tty().is_open()) {
      ADD_FAILURE() << "the test left the host's tty open";
      platform::host_tty().close();
    }
    if (platform::forget_watched_fds_of_others() != 0)
      ADD_FAILURE() << "the test left fds in the loop's watch (closed without telling it)";
    if (platform::registrations() != 0) {
      ADD_FAILURE() << "the test left fds, deadlines or listeners registered with the loop";
      platform::forget_registrations();
    }
    if (platform::host_tty().lost()) ADD_FAILURE() << "the test left the host's tty lost";
    if (!same_settings(platform::host_tty().config(), {})) {
      ADD_FAILURE() << "the test left the host's tty configured";
      platform::host_tty().configure({});
    }
    // The tables a test hands the loader or the timer are its own: left
    // behind, the next test frees or fills another test's memory.
    if (current_week()) {
      ADD_FAILURE() << "the test left a week in place (put_week)";
      put_week(nullptr);
    }
    if (prog || code || sort_table || real_prog_num) {
      ADD_FAILURE() << "the test left the schedule tables set (prog, code, sort_table or "
                       "real_prog_num)";
      prog = nullptr;
      code = nullptr;
      sort_table = nullptr;
      real_prog_num = 0;
    }
    std::string changed = changed_settings();
    if (!changed.empty()) {
      ADD_FAILURE() << "the test left run settings changed: " << changed;
      settings_at_start_up() = run_settings_t{};
    }
  }

  sigset_t mask_found_{};
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new seam_check);
  return true;
}();

}  // namespace
}  // namespace keytimer::testing
