#include "platform/safe_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/process.h"

namespace keytimer::platform {
namespace {

// Temporary files not yet committed or discarded; a process end removes them.
std::mutex pending_mutex;
std::set<std::string>& pending() {
  static std::set<std::string> files;
  return files;
}

void add_pending(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(pending_mutex);
    pending().insert(path);
  }
  at_process_end([path] {
    std::lock_guard<std::mutex> lock(pending_mutex);
    if (pending().erase(path)) ::unlink(path.c_str());
  });
}

void drop_pending(const std::string& path) {
  std::lock_guard<std::mutex> lock(pending_mutex);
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
    stream_ = std::fopen(target_.c_str(), "w");
    return stream_ ? true : fail();
  }
  static std::atomic<unsigned> counter{0};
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
  return true;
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

}  // namespace keytimer::platform
