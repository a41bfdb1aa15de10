// The host's clock-sync state as an end-to-end test sets it, for a program
// it is preloaded into (LD_PRELOAD): the clock counts as synchronised while
// the file that KEYTIMER_TEST_SYNC_FILE names exists, and as not
// synchronised before, whatever this machine's clock is. adjtimex and
// ntp_adjtime read the kernel's answer and set STA_UNSYNC by the file (a
// setting goes nowhere); systemd-timesyncd's mark
// (/run/systemd/timesync/synchronized) is there when the file is. Nothing
// else of the program is touched.
#include <dlfcn.h>
#include <errno.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

const char TIMESYNC_MARK[] = "/run/systemd/timesync/synchronized";

int real_access(const char* path, int mode) {
  using access_fn = int (*)(const char*, int);
  static access_fn next = reinterpret_cast<access_fn>(dlsym(RTLD_NEXT, "access"));
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(path, mode);
}

bool synchronised() {
  const char* file = std::getenv("KEYTIMER_TEST_SYNC_FILE");
  return file && *file && real_access(file, F_OK) == 0;
}

int read_state(timex* tx) {
  tx->modes = 0;  // read only
  tx->status = synchronised() ? 0 : STA_UNSYNC;
  return synchronised() ? TIME_OK : TIME_ERROR;
}

}  // namespace

extern "C" int adjtimex(timex* tx) {
  return read_state(tx);
}

extern "C" int ntp_adjtime(timex* tx) {
  return read_state(tx);
}

extern "C" int access(const char* path, int mode) {
  if (std::strcmp(path, TIMESYNC_MARK) == 0) {
    if (synchronised()) return 0;
    errno = ENOENT;
    return -1;
  }
  return real_access(path, mode);
}
