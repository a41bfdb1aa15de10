/*
 * Gives each device test default settings, a temporary folder and a unit that answers over a fake
 * line on a fake clock, and undoes this afterwards. The settings outlive a single fixture, so both
 * the constructor and the destructor reset them. The file helpers work on names inside the folder.
 */
#include "testing/device_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "line/line_io.h"
#include "line/port.h"

namespace keytimer::testing {

device_fixture::device_fixture() {
  settings_at_start_up() = run_settings_t{};
  ::unsetenv("C2_DEVICE_PHRASE");
  ::unsetenv("CREDENTIALS_DIRECTORY");
  // A jump of the clock runs the unit's timers, so what fell due meanwhile happens without real
  // waiting.
  clock.on_jump = [this] { unit.tick(); };
  char tmpl[] = "/tmp/device_test.XXXXXX";
  if (::mkdtemp(tmpl)) dir_ = tmpl;
}

// Members are destroyed after this body, so the fake line is still installed while the port is put
// back.
device_fixture::~device_fixture() {
  // The line goes back as the exit path would put it back.
  rs_restore();
  rs_reset();
  settings_at_start_up() = run_settings_t{};
  set_held_send_rule(held_send::waits_on);  // a run hands its job's rule to the line
  DIR* d = ::opendir(dir_.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    std::string name = e->d_name;
    // rmdir takes only an empty folder, so the files go first.
    if (name != "." && name != "..") ::unlink(path(name).c_str());
  }
  if (d) ::closedir(d);
  ::rmdir(dir_.c_str());
}

void device_fixture::open_port() {
  // The unit forgets a half-heard command before the opening can send it anything.
  unit.reopen();
  rs_open();
}

void device_fixture::use_aux() {
  settings_at_start_up().no_rsinit = true;
  unit.aux = true;
}

std::string device_fixture::read(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void device_fixture::write(const std::string& name, const std::string& content) const {
  std::ofstream(path(name), std::ios::binary) << content;
}

bool device_fixture::exists(const std::string& name) const {
  struct stat st;
  return ::stat(path(name).c_str(), &st) == 0;
}

std::string device_fixture::listing() const {
  std::set<std::string> names;
  DIR* d = ::opendir(dir_.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  if (d) ::closedir(d);
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

std::string all_keys_file(std::string (*items_of)(int k)) {
  std::string file;
  for (int k = 0; k < 246; ++k) {
    char line[32];
    std::snprintf(line, sizeof line, "/r %d,%d\n", k / 41, k % 41);
    file += line;
    std::string items = items_of(k);
    // The length field counts two-character items in hex: 128 characters are 64 items, written
    // "40". An empty string gives "00".
    std::snprintf(line, sizeof line, "%02X", static_cast<unsigned>(items.size() / 2));
    file += std::string(line) + items + "\n";
  }
  return file;
}

}  // namespace keytimer::testing
