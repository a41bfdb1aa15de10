#include "platform/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>

#include "platform/process.h"

namespace keytimer::platform {
namespace {

// Temporary files not yet committed or discarded; a process end removes them.
std::set<std::string>& pending() {
  static std::set<std::string> files;
  return files;
}

void add_pending(const std::string& path) {
  pending().insert(path);
  at_process_end([path] {
    if (pending().erase(path)) ::unlink(path.c_str());
  });
}

void drop_pending(const std::string& path) {
  pending().erase(path);
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void sync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // some file systems cannot sync a folder; the rename stands
  ::close(fd);
}

// True when `text` is decimal digits only (at least one); the value in *value.
bool all_digits(const std::string& text, long long* value) {
  if (text.empty() || text.size() > 18) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// Removes the temporary files of `name` in `folder` (".NAME.keytimer-PID-N")
// whose process is gone: a save killed with SIGKILL, or by a power cut, had
// no chance to remove its own. A file of a process that still runs (or that
// we may not signal: another user's) is left alone, and so is anything that
// is not exactly of that form or not a regular file.
void remove_leftovers(const std::string& folder, const std::string& name) {
  const std::string prefix = "." + name + ".keytimer-";
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string entry = e->d_name;
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = entry.substr(prefix.size());
    std::size_t dash = rest.find('-');
    long long pid = 0, number = 0;
    if (dash == std::string::npos || !all_digits(rest.substr(0, dash), &pid) ||
        !all_digits(rest.substr(dash + 1), &number))
      continue;
    if (pid <= 0 || pid > INT_MAX || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::string path = (folder == "/" ? "" : folder) + "/" + entry;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
  ::closedir(d);
}

}  // namespace

safe_file::~safe_file() {
  discard();
}

bool safe_file::fail() {
  error_ = errno;
  return false;
}

bool safe_file::open(const char* path) {
  discard();
  error_ = 0;
  flushed_ = 0;
  target_ = path;
  struct stat st;
  bool exists = ::lstat(path, &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    char* real = ::realpath(path, nullptr);
    if (real) {
      target_ = real;
      std::free(real);
    }
    exists = ::stat(target_.c_str(), &st) == 0;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe: written straight.
    existed_ = false;
    stream_ = std::fopen(target_.c_str(), "w");
    return stream_ ? true : fail();
  }
  existed_ = exists;
  remove_leftovers(folder_of(target_), name_of(target_));
  static unsigned counter = 0;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::string folder = folder_of(target_);
    temp_ = (folder == "/" ? "" : folder) + "/." + name_of(target_) + ".keytimer-" +
            std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    temp_.clear();
    return fail();
  }
  add_pending(temp_);
  if (exists) ::fchmod(fd, st.st_mode & 07777);
  stream_ = ::fdopen(fd, "w");
  if (!stream_) {
    fail();
    ::close(fd);
    ::unlink(temp_.c_str());
    drop_pending(temp_);
    temp_.clear();
    errno = error_;
    return false;
  }
  return true;
}

bool safe_file::flush() {
  if (!stream_) return false;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
    if (error_ == 0) error_ = errno ? errno : EIO;
    return false;
  }
  off_t at = ::lseek(::fileno(stream_), 0, SEEK_CUR);
  if (at >= 0) flushed_ = at;
  return true;
}

bool safe_file::keep(const std::string& path) {
  if (!stream_) return false;
  if (temp_.empty()) {  // written straight: what went out is out
    bool ok = std::fclose(stream_) == 0 || fail();
    stream_ = nullptr;
    return ok;
  }
  // Whatever stdio still holds of a failed write must not reach the file:
  // the descriptor is kept apart, the stream closed, and the file cut back.
  int fd = ::dup(::fileno(stream_));
  std::fclose(stream_);
  stream_ = nullptr;
  bool ok = fd >= 0 || fail();
  if (ok && ::ftruncate(fd, static_cast<off_t>(flushed_)) != 0) ok = fail();
  if (ok && ::fsync(fd) != 0) ok = fail();
  if (fd >= 0) ::close(fd);
  const std::string& to = path.empty() ? target_ : path;
  if (ok && ::rename(temp_.c_str(), to.c_str()) != 0) ok = fail();
  if (!ok) ::unlink(temp_.c_str());
  drop_pending(temp_);
  temp_.clear();
  if (ok) sync_folder(folder_of(to));
  return ok;
}

bool safe_file::commit() {
  if (!stream_) return false;
  bool ok = flush();
  if (ok && !temp_.empty() && ::fsync(::fileno(stream_)) != 0) ok = fail();
  if (std::fclose(stream_) != 0 && ok) ok = fail();
  stream_ = nullptr;
  if (temp_.empty()) return ok;
  if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) ok = fail();
  if (!ok) ::unlink(temp_.c_str());
  drop_pending(temp_);
  temp_.clear();
  if (ok) sync_folder(folder_of(target_));
  return ok;
}

void safe_file::discard() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    drop_pending(temp_);
    temp_.clear();
  }
}

bool make_folders(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    struct stat st;
    if (stat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
      }
      continue;
    }
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace keytimer::platform
