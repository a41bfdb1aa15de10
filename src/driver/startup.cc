#include "driver/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calendar/calendar.h"
#include "platform/console.h"
#include "platform/exit_path.h"
#include "platform/host_device.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "scheduler/listing.h"
#include "settings/run_settings.h"

namespace keytimer {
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

// Before the connection step nothing is installed: the exit path only ends
// the process.
char* text_buffer(std::size_t size, const char* name) {
  return allocate_or_exit(size, "main: %d is too large. Can't malloc %s\n", static_cast<int>(size),
                          name);
}

// SIGTERM, SIGHUP and SIGQUIT: one line on the error stream says why the program
// ends (a service's log shows it), then the exit path.
void terminate_program(int sig) {
  err_printf("main: ended by %s\n", platform::signal_name(sig));
  exit_program(1);
}

}  // namespace

std::int16_t abort_status = 0;

void abort_prompt() {
  out_printf("\nAbort (Y/N)? ");
  int answer = platform::current_console().read_nonspace();
  if (answer == 'y' || answer == 'Y') exit_program(abort_status);
}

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

void parse_command_line(int argc, char** argv) {
  run_settings = run_settings_t{};
  abort_status = 0;
  const char* program_name = argv[0];
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    auto is = [w](const char* name) { return std::strcmp(w, name) == 0; };
    // The value of a value option: the next word, whatever it looks like.
    auto value = [&]() -> char* {
      if (i + 1 >= argc) print_usage(program_name);
      return argv[++i];
    };
    if (is("-T")) {
      run_settings.test_mode = true;
      err_printf("Test Mode(not send data to tty device)\n");
    } else if (is("-D")) {
      run_settings.debug_mode = true;
      err_printf("Debug Message Mode\n");
    } else if (is("-slow")) {
      run_settings.slow_mode = true;
      out_printf("Send character to crossam2 slowly\n");
    } else if (is("-short")) {
      run_settings.short_mode = true;
      out_printf("Short list Mode\n");
    } else if (is("-no_rsinit")) {
      run_settings.no_rsinit = true;
      out_printf("No initialize RS-232C mode\n");
    } else if (is("-init")) {
      run_settings.init_mode = true;
      out_printf("Initialize crossam2\n");
    } else if (is("-file")) {
      run_settings.filename = value();
    } else if (is("-save")) {
      run_settings.filename = value();
      run_settings.save_mode = true;
    } else if (is("-load")) {
      run_settings.filename = value();
      run_settings.load_mode = true;
    } else if (is("-key")) {
      run_settings.key_number = value();
    } else if (is("-dic")) {
      run_settings.dicname = value();
    } else if (is("-correct_sec")) {
      run_settings.correct_sec = atoi16(value());
    } else if (is("-correct_sec_week")) {
      run_settings.correct_sec_week = atoi16(value());
    } else if (is("-correct_sec_month")) {
      run_settings.correct_sec_month = atoi16(value());
    } else if (is("-test")) {
      run_settings.clock_offset = diff_time(value());
    } else if (is("-prog_num")) {
      run_settings.prog_num = atoi16(value());
    } else if (is("-tty")) {
      run_settings.ttydev = value();
      out_printf("ttydev = %s\n", run_settings.ttydev);
    } else if (is("-version")) {
      out_printf("Version no. = %3.2f\n", program_version);
      platform::process_end(1);
    } else if (is("-help")) {
      print_usage(program_name);
    } else if (is("-author")) {
      out_printf("%s Version %3.2f\n", program_name, program_version);
      out_printf("keytimer, the Crossam2 timer, rebuilt for Linux by the keytimer developers\n");
      out_printf("\n");
      platform::process_end(1);
    } else {
      print_usage(program_name);
    }
  }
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

void startup(int argc, char** argv) {
  // 1. The date-time text buffers, in this order.
  year = text_buffer(5, "year");
  mon = text_buffer(3, "mon");
  day = text_buffer(3, "day");
  hour = text_buffer(3, "hour");
  min = text_buffer(3, "min");
  sec = text_buffer(3, "sec");
  // 2. The Ctrl-C prompt (and the ends by SIGTERM, SIGHUP and SIGQUIT).
  if (!platform::install_signal_handlers(abort_prompt, terminate_program)) {
    std::perror("couldn't set SIGINT");
    std::abort();
  }
  // 3. The run settings from the command line.
  parse_command_line(argc, argv);
  // 4. What the platform needs of them, handed over once.
  platform::the_host_device().configure({run_settings.ttydev ? run_settings.ttydev : "AUX",
                                         run_settings.test_mode, run_settings.debug_mode});
}

}  // namespace keytimer
