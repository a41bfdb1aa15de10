#include "options.h"

#include <cstdio>
#include <cstdlib>

#include "settings/version.h"

namespace unitsim {
namespace {

// The rates a terminal line can be set to.
const struct {
  // The rate as the user types it. The error for a refused rate lists the table in this order, so
  // keep it ascending.
  long baud;
  // The constant termios wants, which need not equal the rate itself; hence a table and not a
  // cast.
  speed_t speed;
} SPEEDS[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// A whole decimal number in [min, max], or false.
bool number(const std::string& s, long min, long max, long* v) {
  // Twelve digits fit a 64-bit long, so strtol cannot overflow before the range is checked. An
  // empty string has to be refused here because strtol would make it 0.
  if (s.empty() || s.size() > 12) return false;
  // strtol alone would accept leading spaces, a sign and trailing text. With digits only, "-5" and
  // "12x" fail, while leading zeros pass: "0050" is 50.
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *v = std::strtol(s.c_str(), nullptr, 10);
  // The value is stored even when it is out of range, so a caller may use it only after true.
  return *v >= min && *v <= max;
}

// An empty phrase becomes a lone CR, and one that already ends in CR is not given a second.
std::string with_cr(std::string p) {
  if (p.empty() || p.back() != '\r') p += '\r';
  return p;
}

// Splits the argument at its first colon: "flood:500" is mode "flood" with "500". A colon with
// nothing after it counts as an empty argument, not as none, so "xoff-hold:" is refused by the
// number check. Each call changes only its own mode's fields, which lets several modes add up.
bool fail_mode(const std::string& spec, unit_config* u, std::string* error) {
  size_t colon = spec.find(':');
  // Without a colon find gives npos, and substr then takes the whole string.
  std::string name = spec.substr(0, colon);
  bool has_arg = colon != std::string::npos;
  std::string arg = has_arg ? spec.substr(colon + 1) : "";
  long v = 0;
  // Returns false so that a caller can set the message and fail in one return statement.
  auto bad = [&](const std::string& why) {
    *error = "--fail " + spec + ": " + why;
    return false;
  };
  auto no_arg = [&]() { return has_arg ? bad("takes no argument") : true; };
  if (name == "silent") {
    u->silent = true;
    // The flag is already set if this fails; the caller then gives up on the whole command line,
    // so it is not used.
    return no_arg();
  }
  if (name == "garbage") {
    u->garbage = true;
    return no_arg();
  }
  if (name == "midline") {
    u->midline = true;
    return no_arg();
  }
  if (name == "whole-reply") {
    u->whole_reply = true;
    return no_arg();
  }
  if (name == "ng-bare") {
    u->ng_bare = true;
    return no_arg();
  }
  if (name == "xoff-hold") {
    // Zero is kept out of the range because a stored 0 means to hold for ever.
    if (has_arg && !number(arg, 1, 3600000, &v)) return bad("MS must be 1 to 3600000");
    u->xoff_hold = true;
    // Milliseconds become microseconds: 250 is stored as 250000.
    u->xoff_hold_us = has_arg ? v * 1000 : 0;
    return true;
  }
  if (name == "hangup") {
    // Here 0 is a valid count, the same as giving no argument. The mode being off is a different
    // value, -1, left by the defaults.
    if (has_arg && !number(arg, 0, 100000, &v)) return bad("N must be a number of reads");
    u->hangup_after = has_arg ? static_cast<int>(v) : 0;
    return true;
  }
  if (name == "stop-after") {
    // Unlike the other modes with a number, this one has no default, so a missing argument is an
    // error too.
    if (!has_arg || !number(arg, 0, 100000, &v)) return bad("needs N, a number of reads");
    u->stop_after = static_cast<int>(v);
    return true;
  }
  if (name == "flood" || name == "burst" || name == "late-flood") {
    // The flood modes differ only in the field they fill, so they share the range and the default.
    // The nested conditional below yields the field itself, not a copy: "burst" alone stores
    // 100000 in burst_bytes and touches neither of the others.
    if (has_arg && !number(arg, 1, 100000000, &v)) return bad("BYTES must be 1 to 100000000");
    (name == "flood"   ? u->flood_bytes
     : name == "burst" ? u->burst_bytes
                       : u->late_flood_bytes) = has_arg ? v : 100000;
    return true;
  }
  // An empty mode name, as in ":5", ends up here as well.
  return bad("unknown mode (see --help)");
}

}  // namespace

// An unknown rate leaves the caller's speed as it was. A null pointer serves a caller that only
// asks whether the rate exists.
bool line_speed(long baud, speed_t* speed) {
  for (const auto& s : SPEEDS) {
    if (s.baud != baud) continue;
    if (speed) *speed = s.speed;
    return true;
  }
  return false;
}

parse_result parse_options(const std::vector<std::string>& args, const char* env_phrase, options* o,
                           std::string* error) {
  bool phrase_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string v;
    long n = 0;
    if (a == "--help" || a == "-h") return parse_result::help;
    if (a == "--version") return parse_result::version;
    if (a == "--link") {
      if (!value(&o->link)) return parse_result::error;
    } else if (a == "--no-raw") {
      o->raw = false;
    } else if (a == "--phrase") {
      if (!value(&v)) return parse_result::error;
      o->unit.phrase = with_cr(v);
      phrase_given = true;
    } else if (a == "--init") {
      o->unit.init = true;
    } else if (a == "--init-delay") {
      if (!value(&v)) return parse_result::error;
      if (!number(v, 0, 3600000, &n)) {
        *error = "--init-delay " + v + ": MS must be 0 to 3600000";
        return parse_result::error;
      }
      o->unit.init_delay_us = n * 1000;
    } else if (a == "--keys") {
      if (!value(&o->keys)) return parse_result::error;
    } else if (a == "--save-keys") {
      if (!value(&o->save_keys)) return parse_result::error;
    } else if (a == "--log") {
      if (!value(&o->log)) return parse_result::error;
    } else if (a == "--baud") {
      if (!value(&v)) return parse_result::error;
      if (!number(v, 50, 4000000, &n)) {
        *error = "--baud " + v + ": must be 50 to 4000000";
        return parse_result::error;
      }
      if (!line_speed(n, nullptr)) {
        std::string rates;
        for (const auto& s : SPEEDS) rates += (rates.empty() ? "" : " ") + std::to_string(s.baud);
        *error = "--baud " + v + ": a line cannot take it (one of " + rates + ")";
        return parse_result::error;
      }
      o->baud = n;
    } else if (a == "--fail") {
      if (!value(&v)) return parse_result::error;
      if (!fail_mode(v, &o->unit, error)) return parse_result::error;
    } else {
      *error = "unknown option " + a + " (see --help)";
      return parse_result::error;
    }
  }
  if (o->link.empty()) {
    *error = "--link PATH is needed";
    return parse_result::error;
  }
  if (!phrase_given && env_phrase && *env_phrase) o->unit.phrase = with_cr(env_phrase);
  return parse_result::run;
}

// A raw string, so sequences such as \r\n are shown to the user as typed. Its defaults and limits
// are plain text: a change to the 100000 bytes or the 300 ms in the code has to be repeated here.
std::string usage() {
  return R"(usage: unitsim --link PATH [options]

A simulated Crossam2 unit on a pseudo-terminal. It links the terminal's slave
at PATH (a stale link there is replaced; anything else is left alone and is an
error), prints "unitsim: ready on PATH" when a program may open it, answers the
unit's dialogue, and runs until SIGTERM, SIGINT or SIGHUP; then it writes
--save-keys and removes the link. The line may be opened and closed any number
of times; what the unit had not yet sent when the program closes it is dropped.

The dialogue the unit answers, and the events of its log (--log), are
described in unitsim(1).

Options:
  --link PATH        where to link the slave (required)
  --no-raw           leave the slave's settings as a new terminal has them
                     (default: raw, 8 bits, no echo, no flow control)
  --phrase TEXT      the device phrase to expect (a CR is added); default
                     C2_DEVICE_PHRASE from the environment, else the unit's own
  --init             start in the initialisation mode: answer nothing until,
                     --init-delay after the line was opened or after the last
                     byte received (whichever is later), the user is taken to
                     press REC and POWER, then F14: send "GO", take the 256-byte
                     block (115 bytes of the image, 141 x 0xFF) and check it,
                     then answer as usual. A program that probes first waits out
                     its receive time-out (4 to 5 s) before it waits for GO:
                     give it an --init-delay above 5000 then.
  --init-delay MS    default 300
  --keys FILE        load key data (records "/r K" + data line, the key line
                     names the key), read as keytimer reads a text file: CR LF
                     or LF, and a Ctrl-Z ends it
  --save-keys FILE   write the 246 keys at the end, in key order, LF line ends,
                     as keytimer's -save writes: the whole file or none
  --log FILE         log every exchange, one line "MICROSECONDS EVENT" each
                     ("-": standard error)
  --baud N           pace both directions at N baud, 10 bits a character, as
                     a real line would; N is a rate a terminal can be set to
                     (50, 75, ... 9600, 19200, ... 4000000), any other is
                     refused (default: a fast line, some 80,000 bytes a second
                     out of the unit in small chunks, so that an XOFF stops it
                     within a few bytes, and as fast as the program writes into
                     it; the terminal says 9600 baud)
  --fail MODE        make the unit fail; may be given more than once:
       silent          never send anything (everything is still logged)
       garbage         answer "c" with "\x00\xfe\x80garbage\r\n" and "/c" with
                       "OK\r\n": neither line begins with Ok
       midline         the first reply to a read or write command stops in the
                       middle of its first line; the unit sends nothing more
       xoff-hold[:MS]  send XOFF after the first byte received on each opening
                       and hold it (MS milliseconds, then XON; else for ever)
       hangup[:N]      hang up (close the terminal and remove the link) at the
                       first byte received after the device phrase once N read
                       commands have been answered (default 0)
       ng-bare         answer a key not in use with "Ng\n" (no CR)
       stop-after:N    answer the first N read commands, no later one
       flood[:BYTES]   after the first byte received, send BYTES (default
                       100000) ignoring XOFF: the lines "000000\r\n",
                       "000001\r\n", ... cut at BYTES
       burst[:BYTES]   the same, honouring XOFF
       late-flood[:BYTES]  the flood, at the first byte after the device
                       phrase (a timer run: while it waits and nobody reads)
       whole-reply     write each reply to a read or write at once, in one
                       write, unpaced and ignoring XOFF (a peer with a buffer)
  --help             this text
  --version          the name and version (those of keytimer), then end

)";
}

std::string version_text() {
  char text[32];
  std::snprintf(text, sizeof text, "unitsim %3.2f\n", keytimer::program_version);
  return text;
}

}  // namespace unitsim
