#include "unit/connection.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "line/line_io.h"
#include "line/port.h"
#include "platform/console.h"
#include "platform/text_file.h"
#include "settings/run_settings.h"
#include "settings/sizes.h"
#include "unit/unit_commands.h"

namespace keytimer {
namespace {

// The instructions of the initialisation, Shift-JIS.
constexpr char init_text_1[] =
    "\n\x8f\x89\x8a\xfa\x89\xbb\x82\xf0\x8d\x73\x82\xa2\x82\xdc\x82\xb7\x81\x42\n";
constexpr char init_text_2[] =
    "\x83\x4e\x83\x8d\x83\x62\x83\x54\x83\x80\x82\x51\x82\xcc"
    "REC\x82\xc6POWER\x82\xf0\x93\xaf\x8e\x9e\x82\xc9\x89\x9f\x82\xb5\x82\xc4\x82\xa9\x82\xe7"
    "F14\x83\x4c\x81\x5b\x82\xf0\x89\x9f\x82\xb5\x82\xc4\x89\xba\x82\xb3\x82\xa2\x81\x42\n";
constexpr char init_text_3[] =
    "\x81\x69"
    "F14\x83\x4c\x81\x5b\x82\xc6\x82\xcd\x81\x41\x83\x5f\x83\x43\x83\x41\x83\x8b\x96\xca\x82\xcc"
    "\x8d\xb6\x91\xa4\x82\xc9\x82\xa0\x82\xe9\x89\xa1\x82\xc9\x8d\xd7\x92\xb7\x82\xa2\x83\x4c\x81"
    "\x5b\x82\xcc\x82\xa4\x82\xbf\x82\xcc\x88\xea\x94\xd4\x89\xba\x82\xcc\x82\xe0\x82\xcc\x82\xc5"
    "\x82\xb7\x81\x6a\n";

// A phrase as the unit takes it: the visible part and a CR.
bool is_device_phrase(const char* phrase) {
  char visible[unit::DEVICE_PHRASE_LEN];
  std::size_t n = strnlen(phrase, unit::DEVICE_PHRASE_LEN + 1);
  if (n != unit::DEVICE_PHRASE_LEN || phrase[n - 1] != '\r') return false;
  std::memcpy(visible, phrase, n - 1);
  visible[n - 1] = '\0';
  return unit::is_device_phrase_text(visible);
}

bool refuse_device_phrase() {
  err_error(
      "main: C2_DEVICE_PHRASE is not a device phrase (a slash and 18 printable ASCII "
      "characters)\n");
  return false;
}

// The credentials that may hold the phrase, in $CREDENTIALS_DIRECTORY: the
// instance's own, then the one for every instance.
const char* const phrase_credentials[] = {"phrase", "phrase-all"};

// The device phrase of the credential file `path` into `visible` (the 19
// characters): true when it holds one, false when there is none (no such
// file, an empty one, or one of a line end only: the unit's default when it
// has no phrase file), -1 after the message when it cannot be read or holds
// anything but a phrase and one line end; what it holds is never shown.
int credential_phrase(const std::string& path, char* visible) {
  platform::text_reader file;
  if (!file.open(path.c_str())) {
    if (errno == ENOENT) return 0;
    err_error("main: can't read the device phrase from %s: %s\n", path.c_str(),
              std::strerror(errno));
    return -1;
  }
  char line[unit::DEVICE_PHRASE_LEN + 2];
  char rest[2];
  bool any = file.read_line(line, sizeof line);
  bool more = any && file.read_line(rest, sizeof rest);
  if (file.failed()) {
    err_error("main: can't read the device phrase from %s: %s\n", path.c_str(),
              std::strerror(file.error()));
    return -1;
  }
  if (!any) return 0;
  std::size_t n = std::strlen(line);
  if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
  if (n == 0 && !more) return 0;
  if (more || !unit::is_device_phrase_text(line)) {
    err_error(
        "main: %s is not a device phrase (a slash and 18 printable ASCII characters, and "
        "at most a line end)\n",
        path.c_str());
    return -1;
  }
  std::memcpy(visible, line, n + 1);
  std::memset(line, 0, sizeof line);
  return 1;
}

// The phrase goes as my_fputs sends, with its slow pause, but is never echoed.
void send_device_phrase() {
  const char* phrase = run_settings.device_phrase;
  send_bytes(reinterpret_cast<const std::uint8_t*>(phrase), std::strlen(phrase), nullptr);
}

}  // namespace

bool load_device_phrase() {
  // A service's credential first, then the environment.
  char visible[unit::DEVICE_PHRASE_LEN] = "";
  const char* text = nullptr;
  if (const char* dir = std::getenv("CREDENTIALS_DIRECTORY"); dir && *dir) {
    for (const char* name : phrase_credentials) {
      int found = credential_phrase(std::string(dir) + "/" + name, visible);
      if (found < 0) return false;
      if (found > 0) {
        text = visible;
        break;
      }
    }
  }
  if (!text) {
    text = std::getenv("C2_DEVICE_PHRASE");
    if (text && !unit::is_device_phrase_text(text)) return refuse_device_phrase();
  }
  if (text) {
    std::memcpy(settings_at_start_up().device_phrase, text, unit::DEVICE_PHRASE_LEN - 1);
    settings_at_start_up().device_phrase[unit::DEVICE_PHRASE_LEN - 1] = '\r';
    settings_at_start_up().device_phrase[unit::DEVICE_PHRASE_LEN] = '\0';
  }
  std::memset(visible, 0, sizeof visible);
  if (!is_device_phrase(run_settings.device_phrase)) return refuse_device_phrase();
  return true;
}

std::int16_t crossam2Init(std::int16_t open) {
  // The phrase is settled before anything goes to the unit, also when the
  // run sequence has not loaded it.
  if (!load_device_phrase()) return -1;
  char tmp[TMP_DATA_LEN] = "";
  if (open && rs_open() == RS_LOST) return -1;
  if (!run_settings.no_rsinit) rx_flush();
  if (!run_settings.test_mode) {
    tmp[0] = '\0';
    my_fputs(unit::probe_first);
    my_fputs(unit::probe_second);
    do {
      std::int16_t r = my_fgets(tmp, TMP_DATA_LEN);
      if (r < 0) return r == RS_LOST ? -1 : 0;
      debug_printf("crossam2Init: received data = %s\n", tmp);
    } while (!unit::is_ok_line(tmp));
    send_device_phrase();
  }
  return 1;
}

std::int16_t c2init() {
  char tmp[TMP_DATA_LEN] = "";
  char data[DATA_LEN] = "";
  std::memcpy(data, unit::init_image, unit::INIT_IMAGE_LEN);
  std::int16_t sent = 1;
  if (!run_settings.test_mode) {
    tmp[0] = '\0';
    out_printf("%s", shown(init_text_1).c_str());
    out_printf("%s", shown(init_text_2).c_str());
    out_printf("%s", shown(init_text_3).c_str());
    // The pairs are compared as read: a stray byte before GO shifts them, and
    // a time-out's -2 stands in as 0xFE.
    do {
      tmp[0] = static_cast<char>(my_fgetc() & 0xFF);
      tmp[1] = static_cast<char>(my_fgetc() & 0xFF);
      tmp[2] = '\0';
      debug_printf("c2init: received data = %s\n", tmp);
    } while (!unit::is_go_pair(tmp) && !rs_lost());
    // A block the unit held back with XOFF did not go out: no success.
    sent = send_bytes(reinterpret_cast<const std::uint8_t*>(data), unit::INIT_IMAGE_LEN, "c2init");
    for (int i = 0; sent == 1 && i < unit::INIT_FILL_COUNT; ++i) sent = my_fputc(unit::INIT_FILL);
  }
  return sent == 1 ? 1 : 0;
}

}  // namespace keytimer
