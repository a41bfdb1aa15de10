#include "program/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "platform/console.h"
#include "platform/loop.h"
#include "platform/notify.h"
#include "platform/signals.h"
#include "program/jobs.h"
#include "program/startup.h"
#include "settings/run_settings.h"
#include "settings/version.h"

namespace keytimer {

extra_settings_t extra_settings;

namespace {

// The end an option asks for where it is met (-version, --help, a number
// that is refused), after its message: the walk stops there, and the
// caller ends the run with it. PARSED while the walk goes on.
int end_asked = PARSED;
void end_with(int status) {
  if (end_asked == PARSED) end_asked = status;
}

// A decimal number as the 16-bit atoi read it: leading blanks, an optional
// sign, digits up to the first other character; no digits gives 0. The value
// wraps at 16 bits, as the original's int did.
std::int16_t atoi16(const char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  std::uint16_t value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) value = static_cast<std::uint16_t>(value * 10 + (*s - '0'));
  if (negative) value = static_cast<std::uint16_t>(0u - value);
  return static_cast<std::int16_t>(value);
}

// -prog_num as atoi16 reads it, but not wrapped: the table's capacity as
// given, so that a value the table cannot hold is refused as too large
// rather than taken for another (100000 is not -31072, 65536 is not 0).
// Beyond the 32-bit range it stays at its end.
std::int32_t atoi_capacity(const char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  std::int64_t value = 0;
  for (; *s >= '0' && *s <= '9'; ++s)
    if (value <= INT32_MAX) value = value * 10 + (*s - '0');
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// The number of a long option: digits only, 0 to `max`; -1 for anything
// else. A long option is checked as its users expect, unlike the system's
// own numbers.
long long_option_number(const char* text, long max) {
  char* end = nullptr;
  errno = 0;
  long n = text[0] >= '0' && text[0] <= '9' ? std::strtol(text, &end, 10) : -1;
  if (n < 0 || !end || *end != '\0' || errno == ERANGE || n > max) return -1;
  return n;
}

// The number of --next: 0 to NEXT_MAX.
void set_next(const char* program_name, const char* text) {
  const long n = long_option_number(text, NEXT_MAX);
  if (n < 0) {
    err_printf("%s: --next %s is not a number of firings from 0 to %d\n", program_name, text,
               NEXT_MAX);
    end_with(1);
    return;
  }
  extra_settings.next = static_cast<int>(n);
  extra_settings.next_given = true;
}

// A number of seconds of a long option: 0 to `max`.
int seconds_of(const char* program_name, const char* option, const char* text, int max) {
  const long n = long_option_number(text, max);
  if (n < 0) {
    err_printf("%s: %s %s is not a number of seconds from 0 to %d\n", program_name, option, text,
               max);
    end_with(1);
    return 0;
  }
  return static_cast<int>(n);
}

// A second, different long job is remembered, to be refused after the walk
// (repeating one is allowed, as for every option).
void set_job(const char* word) {
  if (!extra_settings.job_word)
    extra_settings.job_word = word;
  else if (std::strcmp(extra_settings.job_word, word) != 0 && !extra_settings.second_job_word)
    extra_settings.second_job_word = word;
}

// One option of the table: its whole name, whether it takes the next word as
// its value, and what it does (the value is null for a flag).
struct option {
  const char* name;
  bool takes_value;
  void (*apply)(const char* program_name, const char* value);
};

// The options, in the order the system tests them (names are compared
// whole, so the order has no effect), then the long options.
const option options[] = {
    {"-T", false,
     [](const char*, const char*) {
       settings_at_start_up().test_mode = true;
       err_printf("Test Mode(not send data to tty device)\n");
     }},
    {"-D", false,
     [](const char*, const char*) {
       settings_at_start_up().debug_mode = true;
       err_printf("Debug Message Mode\n");
     }},
    {"-slow", false,
     [](const char*, const char*) {
       settings_at_start_up().slow_mode = true;
       out_printf("Send character to crossam2 slowly\n");
     }},
    {"-short", false,
     [](const char*, const char*) {
       settings_at_start_up().short_mode = true;
       out_printf("Short list Mode\n");
     }},
    {"-no_rsinit", false,
     [](const char*, const char*) {
       settings_at_start_up().no_rsinit = true;
       out_printf("No initialize RS-232C mode\n");
     }},
    {"-init", false,
     [](const char*, const char*) {
       settings_at_start_up().init_mode = true;
       out_printf("Initialize crossam2\n");
     }},
    {"-file", true, [](const char*, const char* v) { settings_at_start_up().filename = v; }},
    {"-save", true,
     [](const char*, const char* v) {
       settings_at_start_up().filename = v;
       settings_at_start_up().save_mode = true;
     }},
    {"-load", true,
     [](const char*, const char* v) {
       settings_at_start_up().filename = v;
       settings_at_start_up().load_mode = true;
     }},
    {"-key", true, [](const char*, const char* v) { settings_at_start_up().key_number = v; }},
    {"-dic", true, [](const char*, const char* v) { settings_at_start_up().dicname = v; }},
    {"-correct_sec", true,
     [](const char*, const char* v) { settings_at_start_up().correct_sec = atoi16(v); }},
    {"-correct_sec_week", true,
     [](const char*, const char* v) { settings_at_start_up().correct_sec_week = atoi16(v); }},
    {"-correct_sec_month", true,
     [](const char*, const char* v) { settings_at_start_up().correct_sec_month = atoi16(v); }},
    {"-test", true,
     [](const char*, const char* v) { settings_at_start_up().clock_offset = diff_time(v); }},
    {"-prog_num", true,
     [](const char*, const char* v) { settings_at_start_up().prog_num = atoi_capacity(v); }},
    {"-tty", true,
     [](const char*, const char* v) {
       settings_at_start_up().ttydev = v;
       out_printf("ttydev = %s\n", run_settings.ttydev);
     }},
    {"-version", false,
     [](const char*, const char*) {
       out_printf("Version no. = %3.2f\n", program_version);
       end_with(1);
     }},
    {"-help", false,
     [](const char* program_name, const char*) {
       print_usage(program_name);
       end_with(1);
     }},
    {"-author", false,
     [](const char* program_name, const char*) {
       out_printf("%s Version %3.2f\n", program_name, program_version);
       out_printf("keytimer, the Crossam2 timer, rebuilt for Linux by the keytimer developers\n");
       out_printf("\n");
       end_with(1);
     }},
    // The long options.
    {"--help", false,
     [](const char* program_name, const char*) {
       print_help(program_name);
       end_with(0);
     }},
    {"--version", false,
     [](const char*, const char*) {
       out_printf("keytimer %3.2f\n", program_version);
       // A build without libsystemd tells a service manager nothing.
       if (!platform::notify_built())
         out_printf("built without libsystemd: systemd is not told how the timer is\n");
       end_with(0);
     }},
    {"--check", false,
     [](const char*, const char*) {
       extra_settings.check = true;
       set_job("--check");
     }},
    {"--next", true, [](const char* program_name, const char* v) { set_next(program_name, v); }},
    {"--send", true,
     [](const char*, const char* v) {
       extra_settings.send = v;
       set_job("--send");
     }},
    {"--verify", true,
     [](const char*, const char* v) {
       extra_settings.verify = v;
       set_job("--verify");
     }},
    {"--status", false,
     [](const char*, const char*) {
       extra_settings.status = true;
       set_job("--status");
     }},
    {"--reload", false,
     [](const char*, const char*) {
       extra_settings.reload = true;
       set_job("--reload");
     }},
    {"--restore", true,
     [](const char*, const char* v) {
       extra_settings.restore = v;
       set_job("--restore");
     }},
    {"--service", false, [](const char*, const char*) { extra_settings.service = true; }},
    {"--wait-sync", true,
     [](const char* program_name, const char* v) {
       extra_settings.wait_sync = seconds_of(program_name, "--wait-sync", v, WAIT_SYNC_MAX);
     }},
    {"--catch-up", true,
     [](const char* program_name, const char* v) {
       extra_settings.catch_up = seconds_of(program_name, "--catch-up", v, CATCH_UP_MAX);
     }},
};

// The option named by the word (a long option also as "--name=value", its
// value then in `joined`), or null.
const option* find_option(const char* word, const char** joined) {
  *joined = nullptr;
  for (const option& o : options) {
    if (std::strcmp(word, o.name) == 0) return &o;
    std::size_t len = std::strlen(o.name);
    if (o.takes_value && o.name[1] == '-' && std::strncmp(word, o.name, len) == 0 &&
        word[len] == '=') {
      *joined = word + len + 1;
      return &o;
    }
  }
  return nullptr;
}

// The words the walk took, each with its value (null for a flag), in their
// order: what the checks after the walk look at.
struct taken_word {
  const char* name;
  const char* value;
};

bool is_one_of(const char* name, const char* a, const char* b, const char* c) {
  return std::strcmp(name, a) == 0 || std::strcmp(name, b) == 0 || std::strcmp(name, c) == 0;
}

// "-save a.txt", "-init": the word as it was given.
std::string as_given(const taken_word& w) {
  return w.value ? std::string(w.name) + " " + w.value : std::string(w.name);
}

// -file, -save and -load name one file (the last one given wins), and at
// most one of -init, -save and -load runs. A command line on which one of
// them would silently undo another is refused before anything is opened: a
// save over the schedule or over the file meant to be loaded, a load from
// the schedule, a job that does not run. "-file x -save y" (the job's file
// given last) saves to y, as it always did. False after the message.
bool check_shared_file(const char* program_name, const std::vector<taken_word>& words) {
  const taken_word* first_job = nullptr;
  const taken_word* other_job = nullptr;
  const taken_word* last_job = nullptr;    // the last -save or -load
  const taken_word* last_named = nullptr;  // the last of -file, -save, -load
  for (const taken_word& w : words) {
    if (is_one_of(w.name, "-init", "-save", "-load")) {
      if (!first_job)
        first_job = &w;
      else if (!other_job && std::strcmp(first_job->name, w.name) != 0)
        other_job = &w;
    }
    if (std::strcmp(w.name, "-save") == 0 || std::strcmp(w.name, "-load") == 0) last_job = &w;
    if (is_one_of(w.name, "-file", "-save", "-load")) last_named = &w;
  }
  std::string what;
  if (other_job) {
    const taken_word* a = first_job;
    const taken_word* b = other_job;
    const taken_word* init = std::strcmp(a->name, "-init") == 0   ? a
                             : std::strcmp(b->name, "-init") == 0 ? b
                                                                  : nullptr;
    if (init) {
      const taken_word* job = init == a ? b : a;
      what = std::string("the unit would only be initialised, and nothing ") +
             (std::strcmp(job->name, "-save") == 0 ? "saved to " : "loaded from ") + job->value;
    } else {
      const taken_word* load = std::strcmp(a->name, "-load") == 0 ? a : b;
      const std::string target = last_named->value;
      if (last_named == load || target == load->value)
        what = "only the save would run, and it would overwrite " + target + ", the file to load";
      else
        what = "only the save would run, writing " + target +
               ", and nothing would be loaded from " + load->value;
    }
    err_error("%s: %s and %s cannot be used together: %s\n", program_name, as_given(*a).c_str(),
              as_given(*b).c_str(), what.c_str());
    return false;
  }
  if (last_job && std::strcmp(last_named->name, "-file") == 0) {
    const bool save = std::strcmp(last_job->name, "-save") == 0;
    err_error(
        "%s: %s after %s: the key data would be %s %s, not %s (-file, -save and -load name "
        "one file, the last one given)\n",
        program_name, as_given(*last_named).c_str(), as_given(*last_job).c_str(),
        save ? "saved to" : "loaded from", last_named->value, last_job->value);
    return false;
  }
  return true;
}

// True when the text is a decimal number as a user writes it: digits, after a
// sign when `sign` allows one.
bool is_plain_number(const char* text, bool sign) {
  if (sign && (*text == '-' || *text == '+')) ++text;
  if (*text == '\0') return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// The system reads a number option with no check: a value that is not a
// number is said, with the value as read. Neither is wrapped: -prog_num
// keeps a capacity too large for the run sequence to refuse as such, and a
// clock correction that does not fit 16 bits is refused here, since the
// wrapped value (40000 read as -25536) would move the clock the other way:
// false after the message.
bool warn_about_number(const char* program_name, const taken_word& w) {
  const bool capacity = std::strcmp(w.name, "-prog_num") == 0;
  const long read = capacity ? atoi_capacity(w.value) : atoi16(w.value);
  const char* nothing =
      capacity && read == 0 ? " (the schedule has room for no entry: nothing loads)" : "";
  if (!capacity && atoi_capacity(w.value) != read) {
    err_printf("%s: %s %s does not fit from -32768 to 32767 seconds\n", program_name, w.name,
               w.value);
    return false;
  }
  if (!is_plain_number(w.value, !capacity))
    err_warning("%s: %s \"%s\" is not a number; it is read as %ld%s\n", program_name, w.name,
                w.value, read, nothing);
  return true;
}

// The moment a -test text names, each piece read as the system reads it,
// and what is wrong with it: not 14 digits, or a field that names no real
// moment (a month above 12 counts as December, one below 1 as January; the
// other fields roll over).
void warn_about_test_moment(const char* program_name, const char* text) {
  const std::size_t len = std::strlen(text);
  int fields[6];
  const std::size_t from[6] = {0, 4, 6, 8, 10, 12}, count[6] = {4, 2, 2, 2, 2, 2};
  for (int f = 0; f < 6; ++f) {
    char piece[5] = {};
    for (std::size_t i = 0; i < count[f] && from[f] + i < len; ++i) piece[i] = text[from[f] + i];
    fields[f] = std::atoi(piece);
  }
  if (fields[0] < 1970) return;  // diff_time has said it is too old
  bool digits = len == 14;
  for (std::size_t i = 0; i < len; ++i) digits &= text[i] >= '0' && text[i] <= '9';
  std::tm t{};
  t.tm_year = fields[0] - 1900;
  t.tm_mon = fields[1] - 1;
  t.tm_mday = fields[2];
  t.tm_hour = fields[3];
  t.tm_min = fields[4];
  t.tm_sec = fields[5];
  const std::tm read = local_time(ttime_tm(t));
  char as_read[40];
  std::snprintf(as_read, sizeof as_read, "%04d-%02d-%02d %02d:%02d:%02d", read.tm_year + 1900,
                read.tm_mon + 1, read.tm_mday, read.tm_hour, read.tm_min, read.tm_sec);
  if (!digits) {
    err_warning("%s: -test \"%s\" is not 14 digits YYYYMMDDHHMMSS; it is read as %s\n",
                program_name, text, as_read);
    return;
  }
  // The fields out of their range, in the order of the text.
  const int month = fields[1] < 1 ? 1 : fields[1] > 12 ? 12 : fields[1];
  const int year = fields[0];
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int month_days[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::string wrong;
  auto add = [&wrong](const std::string& what) { wrong += (wrong.empty() ? "" : ", ") + what; };
  if (fields[1] != month)
    add("month " + std::to_string(fields[1]) + " counts as " + std::to_string(month));
  if (fields[2] < 1 || fields[2] > month_days[month - 1]) add("day " + std::to_string(fields[2]));
  if (fields[3] > 23) add("hour " + std::to_string(fields[3]));
  if (fields[4] > 59) add("minute " + std::to_string(fields[4]));
  if (fields[5] > 59) add("second " + std::to_string(fields[5]));
  if (!wrong.empty())
    err_warning("%s: -test %s names no real moment (%s); it is read as %s\n", program_name, text,
                wrong.c_str(), as_read);
}

// The warnings about the numbers given, after the walk; false after the
// message of the first that is refused.
bool warn_about_numbers(const char* program_name, const std::vector<taken_word>& words) {
  for (const taken_word& w : words) {
    if (std::strcmp(w.name, "-prog_num") == 0 || std::strncmp(w.name, "-correct_sec", 12) == 0) {
      if (!warn_about_number(program_name, w)) return false;
    } else if (std::strcmp(w.name, "-test") == 0)
      warn_about_test_moment(program_name, w.value);
  }
  return true;
}

// The long jobs replace a run: each stands alone, and with no other job.
// False after the message.
bool check_long_options(const char* program_name) {
  if (const char* job = extra_settings.job_word) {
    const char* other = extra_settings.second_job_word;
    if (run_settings.init_mode)
      other = "-init";
    else if (run_settings.save_mode)
      other = "-save";
    else if (run_settings.load_mode)
      other = "-load";
    if (other) {
      err_printf("%s: %s cannot be used with %s\n", program_name, job, other);
      return false;
    }
  }
  // From here one job is asked for, and its row says which of --service and
  // --next are for it. --service gives the timer's ends the statuses a
  // service manager reads; a job keeps its own.
  const job& j = job_of_run();
  if (extra_settings.service && !j.takes_service) {
    err_printf("%s: %s cannot be used with --service\n", program_name, j.word);
    return false;
  }
  if (extra_settings.next_given && !j.takes_next) {
    err_printf("%s: --next is only for --check and --status\n", program_name);
    return false;
  }
  return true;
}

}  // namespace

void print_usage(const char* program_name) {
  err_printf(
      "Usage: %s\n"
      "  [-file filename] [-dic filename] [-tty device_filename] [-no_rsinit] [-help]\n"
      "  [-init] [-T(est mode)] [-D(ebug message mode)] [-version] [-short]\n"
      "  [-correct_sec sec] [-correct_sec_week sec] [-correct_sec_month sec]\n"
      "  [-prog_num number] [-slow] [-key key_number] [-load filename] [-save filename]\n"
      "  [-test YYYYMMDDHHMMSS]\n",
      program_name);
}

void print_help(const char* program_name) {
  out_printf(
      "Usage: %s [OPTION]...\n"
      "The timer and maintenance tool for the Crossam2 unit on a serial line. Without\n"
      "a job it runs the schedule: it lists the sorted events, waits, and at each\n"
      "event's second sends its key code to the unit.\n"
      "\n"
      "  -file FILE             schedule data file (default c2.dat)\n"
      "  -dic FILE              key dictionary (default c2.dic; optional)\n"
      "  -tty DEVICE            serial device: AUX (the default) and COM1..COM4 are\n"
      "                         /dev/ttyS0../dev/ttyS3, anything else is a path\n"
      "  -no_rsinit             use the device as set with stty, without setting it up\n"
      "  -T                     test mode: nothing is sent to or read from the unit\n"
      "  -D                     debug messages, and an echo of every character sent\n"
      "  -slow                  a pause after each character sent\n"
      "  -short                 list and announce only the events marked for the short\n"
      "                         list\n"
      "  -test YYYYMMDDHHMMSS   the timer's clock starts at that moment (JST)\n"
      "  -correct_sec SEC       set the clock back SEC seconds (forward for SEC < 0)\n"
      "                         at every day change\n"
      "  -correct_sec_week SEC  the same at every 7th day\n"
      "  -correct_sec_month SEC the same at every 31st day\n"
      "  -prog_num NUMBER       capacity of the schedule (default 350 entries)\n"
      "  -init                  initialise the unit\n"
      "  -save FILE             back up the unit's key data to FILE\n"
      "  -load FILE             load the key data in FILE into the unit\n"
      "  -key KEY               -save, -load, --verify: only key KEY (0,0 to 5,40)\n"
      "  -version, -author      the version, the authors (exit status 1)\n"
      "  -help                  the usage text (exit status 1)\n"
      "\n"
      "  --check                check the schedule and dictionary as a run reads them\n"
      "                         and list the next firings; opens no device. Exit\n"
      "                         status 0 when both load without an error, 1 otherwise\n"
      "  --next N               with --check: list N firings (default 20); with\n"
      "                         --status: N next firings (default 5)\n"
      "  --status               what the timer running on -tty does: since when, its\n"
      "                         files, the unit, the clock, the last and the next\n"
      "                         firings. Exit status 3 when no timer runs there\n"
      "  --reload               the timer running on -tty reads its schedule and\n"
      "                         dictionary again (as SIGUSR1 asks it): a good pair\n"
      "                         runs from the next entry on, one with an error is\n"
      "                         refused (exit status 1) and the running one stays\n"
      "  --send CODE            send one key code to the unit now, as the timer fires\n"
      "                         it; a name from the dictionary stands for its code\n"
      "  --verify FILE          compare the unit's key data (all keys, or -key) with\n"
      "                         the key data file FILE; writes nothing. Exit status\n"
      "                         0 when they match, 1 otherwise\n"
      "  --restore FILE         write every key of the all-keys file FILE into the\n"
      "                         unit, those marked not used (00) too, then compare as\n"
      "                         --verify does. Exit status 0 when the unit equals FILE\n"
      "  --service              the timer as a service: its normal end, SIGTERM,\n"
      "                         SIGHUP and a line that went away exit 0, errors 1\n"
      "  --wait-sync S          the timer: before its first firing, wait at most S\n"
      "                         seconds until the host clock is synchronised\n"
      "  --catch-up S           the timer: at its start, fire once what fell due in\n"
      "                         the last S seconds and has not fired (the firings are\n"
      "                         kept in $STATE_DIRECTORY or $XDG_STATE_HOME/keytimer)\n"
      "  --help                 this help, then exit status 0\n"
      "  --version              the program's name and version, then exit status 0\n"
      "\n"
      "While a timer runs on the device, --status, --send, --reload, --verify and\n"
      "-save are carried out by it (through its control socket), between two firings\n"
      "(-save writes its file itself); -load, -init and --restore are refused.\n"
      "\n"
      "The exit status is 255 when the unit does not answer the connection. The\n"
      "environment variable C2_DEVICE_PHRASE sets the unit's device phrase.\n",
      program_name);
}

int parse_command_line(int argc, char** argv) {
  settings_at_start_up() = run_settings_t{};
  extra_settings = extra_settings_t{};
  platform::set_abort_status(0);
  end_asked = PARSED;
  const char* program_name = argv[0];
  std::vector<taken_word> words;
  for (int i = 1; i < argc; ++i) {
    const char* joined = nullptr;
    const option* o = find_option(argv[i], &joined);
    if (!o) {
      // The word is named before the system's usage text.
      if (argv[i][0] == '-')
        err_error("%s: unrecognized option '%s'\n", program_name, argv[i]);
      else
        err_error("%s: '%s' is not an option (files are named with -file, -dic, -save, -load)\n",
                  program_name, argv[i]);
      err_printf("Try '%s --help'.\n", program_name);
      print_usage(program_name);
      return 1;
    }
    const char* value = joined;
    if (o->takes_value && !value) {
      // The value: the next word, whatever it looks like.
      if (i + 1 >= argc) {
        err_error("%s: option '%s' needs a value\n", program_name, o->name);
        err_printf("Try '%s --help'.\n", program_name);
        print_usage(program_name);
        return 1;
      }
      value = argv[++i];
    }
    o->apply(program_name, value);
    if (end_asked != PARSED) return end_asked;
    words.push_back({o->name, value});
  }
  if (!check_shared_file(program_name, words) || !check_long_options(program_name) ||
      !warn_about_numbers(program_name, words))
    return 1;
  // The defaults that were not given.
  if (!run_settings.ttydev) {
    static char aux[] = "AUX";  // the name for the life of the program
    settings_at_start_up().ttydev = aux;
  }
  if (run_settings.debug_mode && run_settings.no_rsinit)
    out_printf("tty device = %s\n", run_settings.ttydev);
  return PARSED;
}

}  // namespace keytimer
