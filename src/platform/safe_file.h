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
//   discard  drop what was written
#pragma once

#include <cstdio>
#include <string>

namespace keytimer::platform {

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
  void discard();
  // The errno of the last failure.
  int error() const { return error_; }

 private:
  bool fail();
  std::FILE* stream_ = nullptr;
  std::string target_;  // the file replaced on commit
  std::string temp_;    // empty when writing straight to the target
  int error_ = 0;
};

}  // namespace keytimer::platform
