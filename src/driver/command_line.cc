#include "driver/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "calendar/calendar.h"
#include "driver/startup.h"
#include "platform/console.h"
#include "platform/exit_path.h"
#include "platform/process.h"
#include "settings/run_settings.h"

namespace keytimer {

extra_settings_t extra_settings;

namespace {

constexpr double program_version = 1.26;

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

// The number of --next: digits only, 0 to NEXT_MAX. A long option is checked
// as its users expect, unlike the system's own numbers.
void set_next(const char* program_name, const char* text) {
  char* end = nullptr;
  errno = 0;
  long n = text[0] >= '0' && text[0] <= '9' ? std::strtol(text, &end, 10) : -1;
  if (n < 0 || !end || *end != '\0' || errno == ERANGE || n > NEXT_MAX) {
    err_printf("%s: --next %s is not a number of firings from 0 to %d\n", program_name, text,
               NEXT_MAX);
    platform::process_end(1);
  }
  extra_settings.next = static_cast<int>(n);
  extra_settings.next_given = true;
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
       run_settings.test_mode = true;
       err_printf("Test Mode(not send data to tty device)\n");
     }},
    {"-D", false,
     [](const char*, const char*) {
       run_settings.debug_mode = true;
       err_printf("Debug Message Mode\n");
     }},
    {"-slow", false,
     [](const char*, const char*) {
       run_settings.slow_mode = true;
       out_printf("Send character to crossam2 slowly\n");
     }},
    {"-short", false,
     [](const char*, const char*) {
       run_settings.short_mode = true;
       out_printf("Short list Mode\n");
     }},
    {"-no_rsinit", false,
     [](const char*, const char*) {
       run_settings.no_rsinit = true;
       out_printf("No initialize RS-232C mode\n");
     }},
    {"-init", false,
     [](const char*, const char*) {
       run_settings.init_mode = true;
       out_printf("Initialize crossam2\n");
     }},
    {"-file", true, [](const char*, const char* v) { run_settings.filename = v; }},
    {"-save", true,
     [](const char*, const char* v) {
       run_settings.filename = v;
       run_settings.save_mode = true;
     }},
    {"-load", true,
     [](const char*, const char* v) {
       run_settings.filename = v;
       run_settings.load_mode = true;
     }},
    {"-key", true, [](const char*, const char* v) { run_settings.key_number = v; }},
    {"-dic", true, [](const char*, const char* v) { run_settings.dicname = v; }},
    {"-correct_sec", true,
     [](const char*, const char* v) { run_settings.correct_sec = atoi16(v); }},
    {"-correct_sec_week", true,
     [](const char*, const char* v) { run_settings.correct_sec_week = atoi16(v); }},
    {"-correct_sec_month", true,
     [](const char*, const char* v) { run_settings.correct_sec_month = atoi16(v); }},
    {"-test", true, [](const char*, const char* v) { run_settings.clock_offset = diff_time(v); }},
    {"-prog_num", true,
     [](const char*, const char* v) { run_settings.prog_num = atoi_capacity(v); }},
    {"-tty", true,
     [](const char*, const char* v) {
       run_settings.ttydev = v;
       out_printf("ttydev = %s\n", run_settings.ttydev);
     }},
    {"-version", false,
     [](const char*, const char*) {
       out_printf("Version no. = %3.2f\n", program_version);
       platform::process_end(1);
     }},
    {"-help", false, [](const char* program_name, const char*) { print_usage(program_name); }},
    {"-author", false,
     [](const char* program_name, const char*) {
       out_printf("%s Version %3.2f\n", program_name, program_version);
       out_printf("keytimer, the Crossam2 timer, rebuilt for Linux by the keytimer developers\n");
       out_printf("\n");
       platform::process_end(1);
     }},
    // The long options.
    {"--help", false,
     [](const char* program_name, const char*) {
       print_help(program_name);
       platform::process_end(0);
     }},
    {"--version", false,
     [](const char*, const char*) {
       out_printf("keytimer %3.2f\n", program_version);
       platform::process_end(0);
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

// The long jobs replace a run: each stands alone, and with no other job.
void check_long_options(const char* program_name) {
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
      platform::process_end(1);
    }
  }
  if (extra_settings.next_given && !extra_settings.check) {
    err_printf("%s: --next is only for --check\n", program_name);
    platform::process_end(1);
  }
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
  platform::process_end(1);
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
      "  --next N               with --check: list N firings (default 20)\n"
      "  --send CODE            send one key code to the unit now, as the timer fires\n"
      "                         it; a name from the dictionary stands for its code\n"
      "  --verify FILE          compare the unit's key data (all keys, or -key) with\n"
      "                         the key data file FILE; writes nothing. Exit status\n"
      "                         0 when they match, 1 otherwise\n"
      "  --help                 this help, then exit status 0\n"
      "  --version              the program's name and version, then exit status 0\n"
      "\n"
      "The exit status is 255 when the unit does not answer the connection. The\n"
      "environment variable C2_DEVICE_PHRASE sets the unit's device phrase.\n",
      program_name);
}

void parse_command_line(int argc, char** argv) {
  run_settings = run_settings_t{};
  extra_settings = extra_settings_t{};
  abort_status = 0;
  const char* program_name = argv[0];
  for (int i = 1; i < argc; ++i) {
    const char* joined = nullptr;
    const option* o = find_option(argv[i], &joined);
    if (!o) print_usage(program_name);
    const char* value = joined;
    if (o->takes_value && !value) {
      // The value: the next word, whatever it looks like.
      if (i + 1 >= argc) print_usage(program_name);
      value = argv[++i];
    }
    o->apply(program_name, value);
  }
  check_long_options(program_name);
  // The defaults that were not given.
  if (!run_settings.ttydev) {
    // One buffer for the life of the program (a second walk reuses it).
    static char* b = allocate_or_exit(25, "main: Can't malloc ttydev\n");
    std::strcpy(b, "AUX");
    run_settings.ttydev = b;
  }
  if (run_settings.debug_mode && run_settings.no_rsinit)
    out_printf("tty device = %s\n", run_settings.ttydev);
}

}  // namespace keytimer
