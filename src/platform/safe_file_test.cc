/*
 * Runs safe_file on real files in a fresh folder for each test and judges it by what is left
 * there: the bytes of the target and the exact set of names. Since the names include dot files, a
 * forgotten temporary file shows up as an extra entry. Write errors are provoked with /dev/full
 * and with a lowered file size limit, which is put back before the results are checked.
 */
#include "platform/safe_file.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/process.h"
#include "testing/test_support.h"

namespace keytimer::platform {
namespace {

class SafeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/safe_file_test.XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    // names() has read and closed the folder before the first unlink. unlink does not remove
    // folders, so a test that makes one must remove it itself or the rmdir below fails.
    for (const auto& name : names()) ::unlink((dir_ + "/" + name).c_str());
    ::rmdir(dir_.c_str());
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::set<std::string> names() const {
    std::set<std::string> found;
    DIR* d = ::opendir(dir_.c_str());
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") found.insert(e->d_name);
    ::closedir(d);
    return found;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const std::string& name, const std::string& content) const {
    // The unnamed stream is destroyed at the end of the statement, so the content is in the file
    // before the caller goes on.
    std::ofstream(path(name), std::ios::binary) << content;
  }
  std::string dir_;
};

TEST_F(SafeFile, TheTargetChangesOnlyOnCommit) {
  write("keys.txt", "old\n");
  ::chmod(path("keys.txt").c_str(), 0640);
  safe_file f;
  ASSERT_TRUE(f.open(path("keys.txt").c_str()));
  std::fputs("new\n", f.stream());
  ASSERT_TRUE(f.flush());
  // Written and flushed, but the old file is whole until the commit.
  EXPECT_EQ("old\n", read("keys.txt"));
  // The target and one temporary file beside it.
  EXPECT_EQ(2u, names().size());
  ASSERT_TRUE(f.commit());
  EXPECT_EQ("new\n", read("keys.txt"));
  EXPECT_EQ(std::set<std::string>{"keys.txt"}, names());
  struct stat st;
  ASSERT_EQ(0, ::stat(path("keys.txt").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);  // the replaced file keeps its permissions
}

TEST_F(SafeFile, DiscardAndDestructionLeaveTheTargetAsItWas) {
  write("keys.txt", "old\n");
  {
    safe_file f;
    ASSERT_TRUE(f.open(path("keys.txt").c_str()));
    std::fputs("half", f.stream());
    f.discard();
  }
  {
    safe_file f;
    // This target does not exist; the destructor alone must drop the temporary file, and new.txt
    // must never appear.
    ASSERT_TRUE(f.open(path("new.txt").c_str()));
    std::fputs("half", f.stream());
  }
  EXPECT_EQ(std::set<std::string>{"keys.txt"}, names());
  EXPECT_EQ("old\n", read("keys.txt"));
}

TEST_F(SafeFile, AProcessEndWhileWritingRemovesTheTemporaryFile) {
  write("keys.txt", "old\n");
  auto* f = new safe_file;  // as if the process ended under it: never destroyed
  ASSERT_TRUE(f->open(path("keys.txt").c_str()));
  std::fputs("half", f->stream());
  EXPECT_EQ(7, testing::exit_status_of([] { process_end(7); }));
  EXPECT_EQ(std::set<std::string>{"keys.txt"}, names());
  EXPECT_EQ("old\n", read("keys.txt"));
  // The temporary file is already gone, so the unlink in here finds nothing; the call still closes
  // the stream and drops the name from the pending set.
  f->discard();
  delete f;
}

TEST_F(SafeFile, ASymbolicLinkIsFollowed) {
  write("real.txt", "old\n");
  // The link's text is relative to its own folder, not to the working directory, so open() has to
  // resolve it with realpath to find the file to replace.
  ASSERT_EQ(0, ::symlink("real.txt", path("link.txt").c_str()));
  safe_file f;
  ASSERT_TRUE(f.open(path("link.txt").c_str()));
  std::fputs("new\n", f.stream());
  ASSERT_TRUE(f.commit());
  EXPECT_EQ("new\n", read("real.txt"));
  char target[64] = {};
  // readlink fails on a regular file, so this also shows that the rename did not replace the link.
  // It adds no terminator: the zeroed array and the byte held back supply it.
  ASSERT_GT(::readlink(path("link.txt").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ("real.txt", target);
}

TEST_F(SafeFile, FailuresAreReported) {
  safe_file f;
  // The missing folder gives ENOENT, not EEXIST, so open() stops at its first attempt to create
  // the temporary file.
  EXPECT_FALSE(f.open(path("no/such/folder.txt").c_str()));
  EXPECT_EQ(ENOENT, f.error());

  // A full disk, written straight (a device is not renamed over).
  ASSERT_TRUE(f.open("/dev/full"));
  std::fputs("data\n", f.stream());
  EXPECT_FALSE(f.flush());
  // flush() stores errno only while error_ is 0, so this also shows that the second open() cleared
  // the earlier ENOENT.
  EXPECT_EQ(ENOSPC, f.error());
  f.discard();

  // A file size limit stands in for a full disk on the temporary file.
  write("keys.txt", "old\n");
  ASSERT_TRUE(f.open(path("keys.txt").c_str()));
  struct rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG instead.
  auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again without privileges. The text
  // is 21 bytes long and cannot fit in 4.
  small.rlim_cur = 4;
  ::setrlimit(RLIMIT_FSIZE, &small);
  std::fputs("more than four bytes\n", f.stream());
  // The result is held until the limit is back, because the limit covers every file this process
  // writes, not just the one under test.
  bool committed = f.commit();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);
  EXPECT_FALSE(committed);
  EXPECT_EQ(EFBIG, f.error());
  EXPECT_EQ("old\n", read("keys.txt"));
  EXPECT_EQ(std::set<std::string>{"keys.txt"}, names());
}

TEST_F(SafeFile, KeepHoldsWhatTheLastGoodFlushHandedOver) {
  struct {
    const char* what;
    bool existed;
    const char* kept_as;  // "" : the target
  } cases[] = {
      {"beside a file that existed", true, "keys.txt.partial"},
      {"as the target when none existed", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(path("keys.txt").c_str());
    ::unlink(path("keys.txt.partial").c_str());
    if (c.existed) write("keys.txt", "old\n");
    safe_file f;
    ASSERT_TRUE(f.open(path("keys.txt").c_str()));
    EXPECT_EQ(c.existed, f.existed());
    EXPECT_FALSE(f.straight());
    // Ten bytes, so the good flush below sets flushed_ to 10.
    std::fputs("/r 0,0\n00\n", f.stream());
    ASSERT_TRUE(f.flush());
    // The next record passes a file size limit half way: only a part of it
    // reaches the file, and the flush fails.
    struct rlimit saved;
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The second record has 12 bytes and starts at offset 10: five of them fit below 15 and the
    // rest is refused. The failed flush leaves flushed_ at 10.
    small.rlim_cur = 15;
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::fputs("/r 0,1\n01AB\n", f.stream());
    bool flushed = f.flush();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);
    EXPECT_FALSE(flushed);
    // The limit is lifted by now, so closing the stream may still write out the rest of the second
    // record. keep() cuts the file to 10 bytes after that close, which leaves the first record
    // alone.
    ASSERT_TRUE(f.keep(c.kept_as[0] ? path(c.kept_as) : ""));
    const std::string kept = c.kept_as[0] ? c.kept_as : "keys.txt";
    EXPECT_EQ("/r 0,0\n00\n", read(kept));
    if (c.existed) {
      EXPECT_EQ("old\n", read("keys.txt"));
      EXPECT_EQ((std::set<std::string>{"keys.txt", "keys.txt.partial"}), names());
    } else {
      EXPECT_EQ(std::set<std::string>{"keys.txt"}, names());
    }
  }
}

TEST_F(SafeFile, LeftoversOfProcessesThatAreGoneAreRemovedByTheNextOpen) {
  pid_t gone = ::fork();
  ASSERT_LE(0, gone);
  if (gone == 0) ::_exit(0);
  int status;
  // The child must be reaped: until then kill(pid, 0) still finds it and its files would count as
  // those of a running process.
  ASSERT_EQ(gone, ::waitpid(gone, &status, 0));
  // The parent serves as the live process because remove_leftovers() skips our own pid in a
  // separate check, before it asks kill().
  const std::string dead = std::to_string(gone), alive = std::to_string(::getppid());
  // Each name fails a different test in remove_leftovers(): the process is alive, the prefix names
  // another file, the number is not digits, the second dash is missing, or the leading dot is
  // missing.
  const std::set<std::string> kept = {
      "keys.txt",
      ".keys.txt.keytimer-" + alive + "-3",  // its process still runs
      ".other.txt.keytimer-" + dead + "-0",  // another file's
      ".keys.txt.keytimer-" + dead + "-x",   // not of the form
      ".keys.txt.keytimer-" + dead,
      "keys.txt.keytimer-" + dead + "-0",
  };
  for (const auto& name : kept) write(name, "left\n");
  write(".keys.txt.keytimer-" + dead + "-0", "left by kill -9\n");
  write(".keys.txt.keytimer-" + dead + "-17", "left by kill -9\n");
  // The name passes every check on its form; only the lstat test for a regular file spares it.
  const std::string folder = ".keys.txt.keytimer-" + dead + "-9";  // not a file
  ASSERT_EQ(0, ::mkdir(path(folder).c_str(), 0700));
  safe_file f;
  ASSERT_TRUE(f.open(path("keys.txt").c_str()));
  // Removes the temporary file of this open(), which would otherwise be one name too many in the
  // comparison.
  f.discard();
  std::set<std::string> expected = kept;
  expected.insert(folder);
  EXPECT_EQ(expected, names());
  ::rmdir(path(folder).c_str());
}

}  // namespace
}  // namespace keytimer::platform
