// The timer under a service manager (--service): the ends that are no failure
// have status 0, errors 1, a unit that does not answer 255; without the
// option the same runs end as the system ends them.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "unitsim_launcher.h"

namespace {

const std::string BIN = KEYTIMER_BIN;
const std::string SOURCE = SOURCE_DIR;

struct status_case {
  const char* end;
  std::vector<std::string> unit;  // unitsim's options
  // The schedule's text, or nullptr: -file names a folder, which cannot be read.
  const char* schedule;
  // Done to the waiting timer (nullptr: nothing; it ends by itself).
  std::function<void(e2e::process&, e2e::unit_sim&)> meanwhile;
  int service_status;
  int plain_status;  // -1: not run without --service (another test has it)
  std::string err;   // the error stream's last line (the same with and without)
};

std::function<void(e2e::process&, e2e::unit_sim&)> signal_when_waiting(int sig) {
  return [sig](e2e::process& run, e2e::unit_sim&) {
    ASSERT_TRUE(run.wait_for_output("Last sorted date", 5)) << run.out();
    run.signal(sig);
  };
}

// The adapter is pulled: the unit's side of the line closes while the timer
// waits.
void pull_the_line_when_waiting(e2e::process& run, e2e::unit_sim& unit) {
  ASSERT_TRUE(run.wait_for_output("Last sorted date", 5)) << run.out();
  unit.stop();
}

TEST(ServiceE2E, TheTimersEndsHaveTheStatusesAServiceManagerReads) {
  // One entry an hour ahead: the timer waits for it.
  const time_t later = time(nullptr) + 3600;
  const std::string waiting = e2e::dated_line(later, "12", 0, "later");
  // The weekdays as the program writes them (Shift-JIS, LC_ALL=C).
  static const char* const SJIS_WEEKDAYS[] = {"\x93\xfa", "\x8c\x8e", "\x89\xce", "\x90\x85",
                                              "\x96\xd8", "\x8b\xe0", "\x93\x79"};
  const std::string no_entry = "# nothing to fire\n";
  const status_case cases[] = {
      {"the normal end: no entry left", {}, no_entry.c_str(), nullptr, 0, 1, ""},
      {"SIGTERM (systemctl stop)",
       {},
       waiting.c_str(),
       signal_when_waiting(SIGTERM),
       0,
       1,
       "main: ended by SIGTERM\n"},
      {"SIGHUP", {}, waiting.c_str(), signal_when_waiting(SIGHUP), 0, 1, "main: ended by SIGHUP\n"},
      {"SIGQUIT (Ctrl-\\, the user's abort)",
       {},
       waiting.c_str(),
       signal_when_waiting(SIGQUIT),
       1,
       1,
       "main: ended by SIGQUIT\n"},
      // Stray signals end through the exit path, as errors.
      {"SIGUSR2",
       {},
       waiting.c_str(),
       signal_when_waiting(SIGUSR2),
       1,
       1,
       "main: ended by SIGUSR2\n"},
      {"SIGALRM",
       {},
       waiting.c_str(),
       signal_when_waiting(SIGALRM),
       1,
       1,
       "main: ended by SIGALRM\n"},
      {"the line went away (a pulled adapter)",
       {},
       waiting.c_str(),
       pull_the_line_when_waiting,
       0,
       1,
       // The entry that was next is named; nothing was on its way.
       "run_schedule: WHEN 12 12 was next: the line went away while the timer waited for it; "
       "nothing was sent\n"},
      {"the schedule cannot be read",
       {},
       nullptr,
       nullptr,
       1,
       1,
       "read_data_file: Can't read DIR: Is a directory\n"},
      {"the unit does not answer",
       {"--fail", "silent"},
       waiting.c_str(),
       nullptr,
       255,
       -1,
       "main: no answer from the unit on LINK: the unit is off or in initialisation mode, the "
       "cable is loose, or -tty names the wrong device (a USB adapter is /dev/ttyUSB0)\n"},
  };
  for (const status_case& c : cases) {
    for (bool service : {true, false}) {
      const int want = service ? c.service_status : c.plain_status;
      if (want < 0) continue;
      SCOPED_TRACE(std::string(c.end) + (service ? ", --service" : ", without --service"));
      e2e::unit_sim unit(c.unit);
      e2e::temp_dir dir;
      std::string file = dir.file("week");
      if (c.schedule)
        dir.write("week", c.schedule);
      else
        ASSERT_EQ(0, e2e::run({"/bin/mkdir", file}).status);
      std::vector<std::string> argv = {BIN, "-tty", unit.link(), "-file", file};
      if (service) argv.push_back("--service");
      e2e::process run(argv, {"LC_ALL=C"});
      if (c.meanwhile) c.meanwhile(run, unit);
      e2e::result r = run.finish(20);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(want, r.status) << r.err;
      std::string err = c.err;
      for (auto [name, value] :
           {std::pair<std::string, std::string>{"LINK", unit.link()},
            std::pair<std::string, std::string>{"DIR", file},
            std::pair<std::string, std::string>{"WHEN", e2e::shown_jst(later, SJIS_WEEKDAYS)}})
        if (err.find(name) != std::string::npos) err.replace(err.find(name), name.size(), value);
      std::size_t last = r.err.rfind('\n', r.err.size() >= 2 ? r.err.size() - 2 : 0);
      EXPECT_EQ(err, last == std::string::npos ? r.err : r.err.substr(last + 1)) << r.err;
      std::printf("  %-42s %-18s status %d\n", c.end, service ? "--service" : "without --service",
                  r.status);
    }
  }
}

// The instance's start script as installed, naming the built program, in
// `dir`; its path.
std::string instance_script(const e2e::temp_dir& dir) {
  std::ifstream in(SOURCE + "/dist/keytimer-instance.in", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string script = text.str();
  for (std::size_t at; (at = script.find("@KEYTIMER_BIN@")) != std::string::npos;)
    script.replace(at, 14, BIN);
  dir.write("keytimer-instance", script);
  std::filesystem::permissions(dir.file("keytimer-instance"), std::filesystem::perms::owner_all);
  return dir.file("keytimer-instance");
}

// Each instance reads its own folder when there is one, else the common one,
// never a mix: the schedule, the dictionary and the options file (its words
// after the unit's options, so that they have the last word).
TEST(ServiceE2E, EachInstanceReadsItsOwnFolderElseTheCommonOne) {
  e2e::temp_dir dir;
  const std::string script = instance_script(dir);
  const std::string conf = dir.file("etc-keytimer");
  std::filesystem::create_directories(conf + "/lights");
  std::filesystem::create_directories(conf + "/power");
  std::filesystem::create_directories(conf + "/empty");
  // Weekly entries: Monday 07:00 in the common week, Tuesday 08:00 for
  // lights (Wednesday 09:00 not on the short list), Friday 22:30 for power.
  dir.write("etc-keytimer/c2.dat", "0100000\\0000\\00\\00\\07\\00\\00\\12\\0\\common\\1\\\n");
  dir.write("etc-keytimer/c2.dic", "12\\Lamp\\\n");
  dir.write("etc-keytimer/options", "-prog_num 40\n");
  dir.write("etc-keytimer/lights/c2.dat",
            "0010000\\0000\\00\\00\\08\\00\\00\\12\\0\\lights on\\1\\\n"
            "0001000\\0000\\00\\00\\09\\00\\00\\12\\0\\lights off\\0\\\n");
  dir.write("etc-keytimer/lights/c2.dic", "12\\Lights\\\n");
  dir.write("etc-keytimer/lights/options", "# the short list\n  -short\n");
  dir.write("etc-keytimer/power/c2.dat",
            "0000010\\0000\\00\\00\\22\\30\\00\\5\\0\\power off\\1\\\n");
  dir.write("etc-keytimer/power/options", "# nothing\n");
  struct {
    const char* what;
    std::vector<std::string> args;  // after the script
    int status;
    std::string out, err;
  } cases[] = {
      {"an instance with its folder, its options last",
       {"check", "lights", "-test", "20270104000000", "--next", "2"},  // from a Monday
       0,
       "Short list Mode\nCrossam2 data file = C/lights/c2.dat\n"
       "Crossam2 dictionary file = C/lights/c2.dic\n"
       "2027-01-05 (\x89\xce) 08:00:00  0sec. Lights lights on\n"
       "2027-01-12 (\x89\xce) 08:00:00  0sec. Lights lights on\n",
       ""},
      {"another with its folder: not the common dictionary",
       {"check", "power", "-test", "20270104000000", "--next", "1"},
       2,  // it warned
       "Crossam2 data file = C/power/c2.dat\n"
       "2027-01-08 (\x8b\xe0) 22:30:00  0sec. 5 power off\n",
       "read_dic_file: can't open C/power/c2.dic: No such file or directory; the listing shows "
       "the key codes\n"},
      {"an instance without a folder: the common files",
       {"check", "ttyUSB0", "-test", "20270104000000", "--next", "1"},
       0,
       "Crossam2 data file = C/c2.dat\nCrossam2 dictionary file = C/c2.dic\n"
       "2027-01-04 (\x8c\x8e) 07:00:00  0sec. Lamp common\n",
       ""},
      {"a folder without a schedule fails the check",
       {"check", "empty"},
       1,
       "",
       "BIN: can't open \"C/empty/c2.dat\"\nread_data_file: C/empty/c2.dat: No such file or "
       "directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {script};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    e2e::result r = e2e::run(argv, "", 10, {"KEYTIMER_CONF_DIR=" + conf, "LC_ALL=C"});
    auto fill = [&](std::string text) {
      // From past each path put in: a temporary folder's name may itself end in C.
      for (std::size_t at = 0; (at = text.find("C/", at)) != std::string::npos; at += conf.size())
        text.replace(at, 1, conf);
      if (text.rfind("BIN:", 0) == 0) text.replace(0, 3, BIN);
      return text;
    };
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(fill(c.out), r.out);
    EXPECT_EQ(fill(c.err), r.err);
  }

  // A run checks first: files that do not pass end it with 6 (which the
  // unit does not restart), before the device is opened.
  {
    e2e::unit_sim unit(std::vector<std::string>{});
    e2e::result r = e2e::run({script, "run", "empty", unit.link()}, "", 10,
                             {"KEYTIMER_CONF_DIR=" + conf, "LC_ALL=C"});
    EXPECT_EQ(6, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(BIN + ": can't open \"" + conf + "/empty/c2.dat\"\nread_data_file: " + conf +
                  "/empty/c2.dat: No such file or directory\n",
              r.err);
    unit.stop();
    EXPECT_EQ(std::vector<std::string>({"start " + unit.link(), "stop"}), unit.events());
  }

  // The instance runs on its own device alone: a -tty among its options
  // (the folder's, or the unit's) that names another ends the run with 6,
  // before the check and the device; one that names its own is no harm.
  dir.write("etc-keytimer/power/options", "# another line\n-tty /dev/ttyS1\n");
  struct tty_case {
    const char* what;
    std::string name;
    std::vector<std::string> options;  // the unit's
    std::string err;
  };
  for (const tty_case& c :
       {tty_case{"in the folder's options",
                 "power",
                 {},
                 "keytimer-instance: the options of power name the device /dev/ttyS1 (-tty): the "
                 "instance keytimer@power runs on DEVICE alone\n"},
        tty_case{"in the unit's options",
                 "empty",
                 {"-short", "-tty", "/dev/ttyUSB7"},
                 "keytimer-instance: the options of empty name the device /dev/ttyUSB7 (-tty): the "
                 "instance keytimer@empty runs on DEVICE alone\n"}}) {
    SCOPED_TRACE(c.what);
    e2e::unit_sim unit(std::vector<std::string>{});
    std::vector<std::string> argv = {script, "run", c.name, unit.link()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    e2e::result r = e2e::run(argv, "", 10, {"KEYTIMER_CONF_DIR=" + conf, "LC_ALL=C"});
    EXPECT_EQ(6, r.status);
    EXPECT_EQ("", r.out);
    std::string err = c.err;
    err.replace(err.find("DEVICE"), 6, unit.link());
    EXPECT_EQ(err, r.err);
    unit.stop();
    EXPECT_EQ(std::vector<std::string>({"start " + unit.link(), "stop"}), unit.events());
  }
  {
    // Its own device named again: the run goes on to the check (which
    // fails here, on a folder without a schedule).
    e2e::unit_sim unit(std::vector<std::string>{});
    e2e::result r = e2e::run({script, "run", "empty", unit.link(), "-tty", unit.link()}, "", 10,
                             {"KEYTIMER_CONF_DIR=" + conf, "LC_ALL=C"});
    EXPECT_EQ(6, r.status);
    EXPECT_NE(std::string::npos, r.err.find("read_data_file: " + conf + "/empty/c2.dat")) << r.err;
    unit.stop();
  }
  dir.write("etc-keytimer/power/options", "# nothing\n");

  // The run: the check's lines, then the timer on the device with --service
  // (an empty week ends at once, with 0), the instance's phrase from its
  // credential.
  dir.write("etc-keytimer/lights/c2.dat", "# this week nothing\n");
  const std::string phrase = "/LightsPhrase01234X";
  e2e::temp_dir credentials;
  credentials.write("phrase", phrase + "\n");
  credentials.write("phrase-all", "\n");
  e2e::unit_sim unit({"--phrase", phrase});
  // This machine's clock may not be synchronised: the run does not wait
  // for it (the options given last win over the unit's own).
  e2e::result r = e2e::run(
      {script, "run", "lights", unit.link(), "--wait-sync", "0"}, "", 10,
      {"KEYTIMER_CONF_DIR=" + conf, "LC_ALL=C", "CREDENTIALS_DIRECTORY=" + credentials.path(),
       "C2_DEVICE_PHRASE=/NotThisOne0123456X"});
  EXPECT_EQ(0, r.status) << r.err;
  const std::string files = "Crossam2 data file = " + conf +
                            "/lights/c2.dat\nCrossam2 dictionary file = " + conf +
                            "/lights/c2.dic\n";
  const std::string start =
      "Short list Mode\n" + files + "ttydev = " + unit.link() + "\nShort list Mode\n" + files;
  EXPECT_EQ(start, r.out.substr(0, start.size()));
  EXPECT_EQ(std::string::npos, (r.out + r.err).find("Phrase"));
  unit.stop();
  EXPECT_TRUE(unit.wait_for_event("phrase ok", 1)) << unit.log();
}

// The check before the timer knows the catch-up: a date that fell due two
// minutes before the start is not said to be lost, and the timer then fires
// it, caught up. A date beyond the catch-up's 15 minutes is still said to
// pass for good, and is not fired.
TEST(ServiceE2E, TheStartCheckDoesNotCallLostWhatTheCatchUpFires) {
  e2e::temp_dir dir;
  const std::string script = instance_script(dir);
  const std::string conf = dir.file("etc-keytimer");
  std::filesystem::create_directories(conf);
  std::filesystem::create_directories(dir.file("state"));
  dir.write("etc-keytimer/c2.dat",
            "0000000\\2027\\01\\01\\06\\58\\00\\12\\0\\two minutes ago\\1\\\n"
            "0000000\\2027\\01\\01\\06\\30\\00\\12\\0\\half an hour ago\\1\\\n");
  dir.write("etc-keytimer/c2.dic", "12\\Lights\\\n");
  e2e::unit_sim unit(std::vector<std::string>{});
  e2e::result r = e2e::run(
      {script, "run", "ttyUSB0", unit.link(), "--wait-sync", "0", "-test", "20270101070000"}, "",
      10, {"KEYTIMER_CONF_DIR=" + conf, "LC_ALL=C", "STATE_DIRECTORY=" + dir.file("state")});
  EXPECT_EQ(0, r.status) << r.err;
  const std::string lost = "read_data_file: " + conf +
                           "/c2.dat, line 2: the date 2027-01-01 06:30:00 has passed; the entry "
                           "will never fire\n";
  // Once by the check, once by the timer; never for the first line.
  EXPECT_EQ(lost + lost, r.err.substr(0, 2 * lost.size())) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("line 1:")) << r.err;
  EXPECT_NE(std::string::npos,
            r.err.find("06:58:00 12 Lights fired 120 seconds late: it fell due before the "
                       "program started (caught up)\n"))
      << r.err;
  unit.stop();
  int fired = 0;
  for (const std::string& e : unit.events()) fired += e == "key 12";
  EXPECT_EQ(1, fired) << unit.log();
}

// A typo that moves a firing ("O7" read as hour 0) stops the start with 6
// before the device is opened, the line named; a warning that moves no
// firing (the dictionary missing) lets it start; KEYTIMER_ACCEPT_WARNINGS=yes
// starts it as read.
TEST(ServiceE2E, TheStartRefusesWarningsThatMoveAFiring) {
  e2e::temp_dir dir;
  const std::string script = instance_script(dir);
  const std::string conf = dir.file("etc-keytimer");
  std::filesystem::create_directories(conf + "/typo");
  std::filesystem::create_directories(conf + "/nodic");
  // Single dates long past: a timer that starts lists them and ends with 0.
  dir.write("etc-keytimer/typo/c2.dat", "0000000\\2020\\01\\01\\O7\\30\\00\\12\\0\\wake\\1\\\n");
  dir.write("etc-keytimer/typo/c2.dic", "12\\Lamp\\\n");
  dir.write("etc-keytimer/nodic/c2.dat", "0000000\\2020\\01\\01\\07\\30\\00\\12\\0\\wake\\1\\\n");
  const std::string typo = conf + "/typo/c2.dat";
  const std::string warnings =
      "read_data_file: " + typo +
      ", line 1: the hour field \"O7\" is not a number; it is read as 0\n" +
      "read_data_file: " + typo +
      ", line 1: the date 2020-01-01 00:30:00 has passed; the entry will never fire\n" + BIN +
      ": --check: " + typo + ", line 1: what the line fires or when is not what it says\n";
  struct {
    const char* what;
    const char* name;
    std::vector<std::string> env;
    int status;
    std::string err_begins;
    bool opened;
  } cases[] = {
      {"a typo that moves a firing",
       "typo",
       {},
       6,
       warnings +
           "keytimer-instance: typo: the timer does not start: the warnings above change when or "
           "what the lines named fire; mend them, or set KEYTIMER_ACCEPT_WARNINGS=yes in "
           "/etc/default/keytimer-typo to fire them as read\n",
       false},
      {"the same, accepted",
       "typo",
       {"KEYTIMER_ACCEPT_WARNINGS=yes"},
       0,
       warnings + "keytimer-instance: typo: the lines named above fire as they were read "
                  "(KEYTIMER_ACCEPT_WARNINGS=yes)\n",
       true},
      {"a warning that moves no firing",
       "nodic",
       {},
       0,
       "read_data_file: " + conf +
           "/nodic/c2.dat, line 1: the date 2020-01-01 07:30:00 has passed; the entry will never "
           "fire\nread_dic_file: can't open " +
           conf + "/nodic/c2.dic: No such file or directory; the listing shows the key codes\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::unit_sim unit(std::vector<std::string>{});
    std::vector<std::string> env = {"KEYTIMER_CONF_DIR=" + conf, "LC_ALL=C"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    e2e::result r = e2e::run({script, "run", c.name, unit.link(), "--wait-sync", "0"}, "", 10, env);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(c.err_begins, r.err.substr(0, c.err_begins.size())) << r.err;
    unit.stop();
    const std::vector<std::string> events = unit.events();
    EXPECT_EQ(c.opened, std::find(events.begin(), events.end(), "open") != events.end())
        << unit.log();
  }
}

}  // namespace
