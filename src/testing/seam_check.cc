// Every unit test stands alone: after each test, the process-wide seams are
// back as the program has them (the host's bus, auxiliary device, console
// and clock; the DOS serial vector as the BIOS set it; no restore operation;
// the host device closed and as configured at the start; the signals as the
// process found them; no schedule tables; the run settings at their defaults). A test that leaves
// one behind fails, named, and the seam is put back so that the tests after it run on the real
// ground. The check registers itself with GoogleTest before main.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "platform/clock_sync.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/exit_path.h"
#include "platform/host_device.h"
#include "platform/io_bus.h"
#include "platform/pc_clock.h"
#include "platform/signals.h"
#include "schedule/schedule.h"
#include "scheduler/fired_state.h"
#include "scheduler/listing.h"
#include "settings/run_settings.h"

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

bool same_settings(const platform::host_device_settings& a,
                   const platform::host_device_settings& b) {
  return a.ttydev == b.ttydev && a.optional == b.optional;
}

class seam_check : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    sigaction(SIGINT, nullptr, &sigint_found_);
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    if (&platform::current_bus() != &platform::host_bus()) {
      ADD_FAILURE() << "the test left its I/O bus installed";
      platform::set_bus(nullptr);
    }
    if (&platform::current_aux() != &platform::host_aux()) {
      ADD_FAILURE() << "the test left its auxiliary device installed";
      platform::set_aux(nullptr);
    }
    if (&platform::current_console() != &platform::real_console()) {
      ADD_FAILURE() << "the test left its console installed";
      platform::set_console(nullptr);
    }
    if (&platform::current_clock() != &platform::host_clock()) {
      ADD_FAILURE() << "the test left its clock installed";
      platform::set_clock(nullptr);
    }
    if (platform::dos_get_vector(0x0C) != &platform::system_serial_handler) {
      ADD_FAILURE() << "the test left its handler at vector 0x0C";
      platform::reset_vectors();
    }
    struct sigaction sigint;
    sigaction(SIGINT, nullptr, &sigint);
    if (sigint.sa_handler != sigint_found_.sa_handler) {
      ADD_FAILURE() << "the test left its SIGINT handler installed";
      platform::remove_signal_handlers();
    }
    if (!fired_state_file().empty()) {
      ADD_FAILURE() << "the test left the state file of the firings kept";
      close_fired_state();
    }
    if (platform::current_clock_sync_probe()) {
      ADD_FAILURE() << "the test left its clock sync probe installed";
      platform::set_clock_sync_probe(nullptr);
    }
    if (service_statuses()) {
      ADD_FAILURE() << "the test left the service statuses on";
      set_service_statuses(false);
    }
    if (port_restore) {
      ADD_FAILURE() << "the test left a port_restore set";
      port_restore = nullptr;
    }
    if (platform::the_host_device().is_open()) {
      ADD_FAILURE() << "the test left the host device open";
      platform::the_host_device().close();
    }
    if (!same_settings(platform::the_host_device().settings(), {})) {
      ADD_FAILURE() << "the test left the host device configured";
      platform::the_host_device().configure({});
    }
    // The tables a test hands the loader or the timer are its own: left
    // behind, the next test frees or fills another test's memory.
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
      run_settings = run_settings_t{};
    }
  }

  struct sigaction sigint_found_ {};
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new seam_check);
  return true;
}();

}  // namespace
}  // namespace keytimer::testing
