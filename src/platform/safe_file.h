// A file that is replaced whole or not at all.
//
// Principles of operation. open() creates a new temporary file in the folder
// of the target (".NAME.keytimer-PID-N"), so that a crash, a kill or a full
// disk never leaves the target half written. commit() flushes the temporary
// file to the disk (fsync), renames it over the target and syncs the folder:
// from then on the target holds exactly what was written. discard() removes
// the temporary file and leaves the target as it was. A process end while the
// file is open (Ctrl-C answered Y, SIGTERM) removes the temporary file too.
//
// A target that exists and is not a regular file (a terminal, a pipe,
// /dev/null) is written straight, as fopen "w" would: there is nothing to
// rename. A symbolic link is followed: the file it names is replaced. A
// replaced file keeps its permission bits; a new one gets 0666 less the
// umask, as fopen gives.
//
//   open     create the temporary file (false, error() set, on failure)
//   stream   the stdio stream to write to
//   flush    hand what was written to the system; false on a write error
//   commit   flush, fsync, rename into place; false on any failure
//   keep     cut back to the last good flush, fsync, rename to a given path
//   discard  drop what was written
//   existed  the target was a regular file when open() was called
//   straight the target is written straight (a device or a pipe)
#pragma once

#include <cstdio>
#include <string>

namespace keytimer::platform {

// Makes the folder and those above it that are missing (mode 0700, for the
// program's own state); true when it is there. errno tells why not.
bool make_folders(const std::string& path);

class safe_file {
 public:
  safe_file() = default;
  ~safe_file();  // discards a file that was not committed
  safe_file(const safe_file&) = delete;
  safe_file& operator=(const safe_file&) = delete;

  bool open(const char* path);
  std::FILE* stream() const { return stream_; }
  bool flush();
  bool commit();
  // Ends a file that stopped: what the last successful flush() handed over
  // (nothing of a write that failed after it) is synced and renamed to
  // `path` (the target when empty). A file written straight is only closed. False on any failure
  // (error() set); the temporary file is then removed.
  bool keep(const std::string& path);
  void discard();
  bool existed() const { return existed_; }
  bool straight() const { return stream_ && temp_.empty(); }
  // The errno of the last failure.
  int error() const { return error_; }

 private:
  bool fail();
  std::FILE* stream_ = nullptr;
  std::string target_;     // the file replaced on commit
  std::string temp_;       // empty when writing straight to the target
  long long flushed_ = 0;  // bytes the last good flush handed over
  bool existed_ = false;
  int error_ = 0;
};

}  // namespace keytimer::platform
