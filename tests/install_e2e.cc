// What a user installs: the tree that `cmake --install` makes (with its bash
// completion), the Debian package, the man pages and the systemd unit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

const std::string BIN = KEYTIMER_BIN;
const std::string SOURCE = SOURCE_DIR;
const std::string BUILD = BUILD_DIR;

// The program's path on PATH, or "" (execv does not search).
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

#define NEED_TOOL(var, name, package)    \
  const std::string var = on_path(name); \
  if (var.empty()) GTEST_SKIP() << name " is not installed (Debian package " package ")"

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every file under root, as paths relative to it, sorted.
std::vector<std::string> files_under(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The line of the unit that begins with `key=`.
std::string unit_line(const std::string& unit, const std::string& key) {
  std::stringstream lines(unit);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(key + "=", 0) == 0) return line;
  return "";
}

// What bash completes for the words, the last one being completed, with the
// installed completion loaded, in `dir`.
std::vector<std::string> completions(const std::string& bash, const std::string& script,
                                     const std::string& dir, const std::string& words,
                                     const std::vector<std::string>& env = {}) {
  e2e::result r = e2e::run({bash, "--norc", "--noprofile", "-c",
                            "cd \"$1\" && source \"$2\" && COMP_WORDS=($3) && "
                            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _keytimer && "
                            "printf '%s\\n' \"${COMPREPLY[@]}\"",
                            "bash", dir, script, words},
                           "", 10, env);
  std::vector<std::string> out;
  std::stringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(InstallE2E, CmakeInstallPutsEveryFileUnderThePrefixAndTheCompletionWorks) {
  e2e::temp_dir dir;
  const std::string prefix = dir.file("P");
  e2e::result r = e2e::run({CMAKE_BIN, "--install", BUILD, "--prefix", prefix}, "", 60);
  ASSERT_EQ(0, r.status) << r.out << r.err;

  std::vector<std::string> want = {
      "bin/keytimer",
      "bin/unitsim",
      "lib/systemd/system/keytimer@.service",
      "libexec/keytimer/keytimer-instance",
      "share/bash-completion/completions/keytimer",
      "share/doc/keytimer/README.md",
      "share/doc/keytimer/changelog.Debian.gz",
      "share/doc/keytimer/copyright",
      "share/doc/keytimer/examples/60-crossam2.rules",
      "share/lintian/overrides/keytimer",
      "share/man/man1/keytimer.1.gz",
      "share/man/man1/unitsim.1.gz",
  };
  for (const std::string& example : files_under(SOURCE + "/examples"))
    want.push_back("share/doc/keytimer/examples/" + example);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, files_under(prefix));
  // The instances' folder, empty, where a prefix other than /usr has its
  // sysconfdir.
  EXPECT_TRUE(fs::is_directory(prefix + "/etc/keytimer"));

  EXPECT_EQ(e2e::run({BIN, "-version"}).out, e2e::run({prefix + "/bin/keytimer", "-version"}).out);
  // The unit starts the instance's script, which starts the program, each by
  // its path under the prefix.
  const std::string unit = read_text(prefix + "/lib/systemd/system/keytimer@.service");
  const std::string script = prefix + "/libexec/keytimer/keytimer-instance";
  EXPECT_EQ("ExecStart=" + script + " run %i /dev/%I $KEYTIMER_OPTIONS $KEYTIMER_INSTANCE_OPTIONS",
            unit_line(unit, "ExecStart"));
  EXPECT_EQ("", unit_line(unit, "ExecStartPre"));
  EXPECT_EQ("RestartPreventExitStatus=6", unit_line(unit, "RestartPreventExitStatus"));
  EXPECT_EQ(0, access(script.c_str(), X_OK));
  const std::string start = read_text(script);
  EXPECT_NE(std::string::npos,
            start.find("exec " + prefix +
                       "/bin/keytimer --service --wait-sync 300 --catch-up 900 -tty "));
  EXPECT_NE(std::string::npos, start.find("exec " + prefix + "/bin/keytimer --check "));
  EXPECT_NE(std::string::npos, start.find("\n" + prefix + "/bin/keytimer --check --next 0 "));
  EXPECT_EQ(std::string::npos, start.find("@KEYTIMER"));
  // The manual page is the source's, compressed.
  e2e::result page = e2e::run({"/bin/gzip", "-dc", prefix + "/share/man/man1/keytimer.1.gz"});
  EXPECT_TRUE(page.out == read_text(SOURCE + "/doc/keytimer.1"));

  NEED_TOOL(bash, "bash", "bash");
  const std::string completion = prefix + "/share/bash-completion/completions/keytimer";
  dir.write("week.dat", "");
  dir.write("week.dic", "");
  EXPECT_EQ(std::vector<std::string>({"-correct_sec", "-correct_sec_month", "-correct_sec_week"}),
            completions(bash, completion, dir.path(), "keytimer -T -corr"));
  EXPECT_EQ(std::vector<std::string>({"week.dat", "week.dic"}),
            completions(bash, completion, dir.path(), "keytimer -file we"));
  EXPECT_EQ(std::vector<std::string>({"week.dat", "week.dic"}),
            completions(bash, completion, dir.path(), "keytimer -save we"));
  EXPECT_EQ(std::vector<std::string>({"COM1", "COM2", "COM3", "COM4"}),
            completions(bash, completion, dir.path(), "keytimer -tty CO"));
  EXPECT_EQ(std::vector<std::string>(),
            completions(bash, completion, dir.path(), "keytimer -key we"));
  // The long options; a file after --verify; after --send the codes and
  // names of the dictionary that -dic names.
  EXPECT_EQ(std::vector<std::string>({"--verify", "--version"}),
            completions(bash, completion, dir.path(), "keytimer --ve"));
  EXPECT_EQ(std::vector<std::string>({"week.dat", "week.dic"}),
            completions(bash, completion, dir.path(), "keytimer --verify we"));
  dir.write("names.dic", "# names\n12\\Lights\\\n5\\Power\\\n20\\Lamp\\\n");
  EXPECT_EQ(std::vector<std::string>({"Lamp", "Lights"}),
            completions(bash, completion, dir.path(), "keytimer -dic names.dic --send L"));
  // A Shift-JIS name (録画, the examples' name of 20) in the locale's
  // encoding: UTF-8 on a UTF-8 terminal, the bytes as they stand otherwise.
  dir.write("sjis.dic", "20\\\x98\x5e\x89\xe6\\\n");
  EXPECT_EQ(std::vector<std::string>({"20", "\xe9\x8c\xb2\xe7\x94\xbb"}),
            completions(bash, completion, dir.path(), "keytimer -dic sjis.dic --send ''",
                        {"LC_ALL=C.UTF-8"}));
  EXPECT_EQ(
      std::vector<std::string>({"20", "\x98\x5e\x89\xe6"}),
      completions(bash, completion, dir.path(), "keytimer -dic sjis.dic --send ''", {"LC_ALL=C"}));
  EXPECT_EQ(std::vector<std::string>(),
            completions(bash, completion, dir.path(), "keytimer --next 1"));
}

// The options that --help lists ("  -file FILE ...", "  -version, -author
// ..."), each with whether a value follows it.
std::vector<std::pair<std::string, bool>> help_options(const std::string& help) {
  std::vector<std::pair<std::string, bool>> out;
  std::stringstream lines(help);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("  -", 0) != 0) continue;
    const std::string names = line.substr(2, line.find("  ", 2) - 2);
    std::stringstream each(names);
    std::string one;
    while (std::getline(each, one, ',')) {
      one.erase(0, one.find_first_not_of(' '));
      const std::size_t blank = one.find(' ');
      out.push_back({one.substr(0, blank), blank != std::string::npos});
    }
  }
  return out;
}

// The completion offers every option of --help and nothing else, and after
// an option that takes a value it offers no option: the two cannot drift
// apart (--wait-sync and --catch-up were once missing from it).
TEST(InstallE2E, TheCompletionKnowsEveryOptionOfTheHelp) {
  NEED_TOOL(bash, "bash", "bash");
  const std::string completion = SOURCE + "/dist/keytimer.bash-completion";
  e2e::temp_dir dir;
  e2e::result help = e2e::run({BIN, "--help"});
  ASSERT_EQ(0, help.status);
  const auto options = help_options(help.out);
  std::vector<std::string> names;
  for (const auto& o : options) names.push_back(o.first);
  std::sort(names.begin(), names.end());
  ASSERT_GE(names.size(), 30u) << help.out;
  EXPECT_EQ(names, completions(bash, completion, dir.path(), "keytimer ''"));
  for (const auto& o : options) {
    if (!o.second) continue;
    SCOPED_TRACE(o.first);
    std::vector<std::string> offered_options;
    for (const std::string& offered :
         completions(bash, completion, dir.path(), "keytimer " + o.first + " ''"))
      if (offered[0] == '-') offered_options.push_back(offered);
    EXPECT_EQ(std::vector<std::string>(), offered_options);
  }
}

TEST(PackageE2E, TheDebHoldsTheFilesUnderUsrWithItsDependenciesAndItsProgramRuns) {
  NEED_TOOL(dpkg, "dpkg", "dpkg");
  NEED_TOOL(dpkg_deb, "dpkg-deb", "dpkg");
  NEED_TOOL(shlibdeps, "dpkg-shlibdeps", "dpkg-dev");
  e2e::temp_dir dir;
  e2e::result r =
      e2e::run({CPACK_BIN, "-G", "DEB", "--config", BUILD + "/CPackConfig.cmake", "-B", dir.path()},
               "", 120);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  std::string arch = e2e::run({dpkg, "--print-architecture"}).out;
  arch.erase(arch.find_last_not_of('\n') + 1);
  // The package's version is the program's ("Version no. = 1.26").
  const std::string version_line = e2e::run({BIN, "-version"}).out;
  const std::string prefix = "Version no. = ";
  ASSERT_EQ(0u, version_line.rfind(prefix, 0)) << version_line;
  const std::string version =
      version_line.substr(prefix.size(), version_line.size() - prefix.size() - 1);
  const std::string deb = dir.file("keytimer_" + version + "-1_" + arch + ".deb");
  ASSERT_TRUE(fs::exists(deb)) << r.out;

  std::string depends = e2e::run({dpkg_deb, "-f", deb, "Depends"}).out;
  EXPECT_TRUE(std::regex_search(depends, std::regex("(^|, )libc6 \\(>= [0-9.]+\\)"))) << depends;
  EXPECT_EQ("timer and maintenance tool for the Crossam2 key unit\n",
            e2e::run({dpkg_deb, "-f", deb, "Description"}).out.substr(0, 53));

  ASSERT_EQ(0, e2e::run({dpkg_deb, "-x", deb, dir.file("root")}).status);
  e2e::result unpacked = e2e::run({dir.file("root") + "/usr/bin/keytimer", "-version"});
  EXPECT_EQ(version_line, unpacked.out);
  EXPECT_EQ(1, unpacked.status);
  for (const char* f :
       {"usr/bin/unitsim", "usr/share/man/man1/keytimer.1.gz",
        "usr/libexec/keytimer/keytimer-instance", "usr/share/doc/keytimer/copyright",
        "usr/share/doc/keytimer/changelog.Debian.gz", "usr/lib/systemd/system/keytimer@.service",
        "usr/share/bash-completion/completions/keytimer"})
    EXPECT_TRUE(fs::exists(dir.file("root") + "/" + f)) << f;
  // The package owns the instances' folder, /etc/keytimer, and ships it
  // empty: the files in it are the admin's.
  EXPECT_TRUE(fs::is_directory(dir.file("root") + "/etc/keytimer"));
  EXPECT_TRUE(fs::is_empty(dir.file("root") + "/etc/keytimer"));
  // The licence: Expat, its text the same as the source's LICENSE, in the
  // machine-readable form (lines indented, a blank line as " .").
  const std::string copyright = read_text(dir.file("root") + "/usr/share/doc/keytimer/copyright");
  EXPECT_NE(std::string::npos, copyright.find("\nFiles: *\nCopyright: 2026 Seed e9d0467e "
                                              "maintainers\nLicense: Expat\n"))
      << copyright;
  {
    std::string licence = read_text(SOURCE + "/LICENSE");
    licence = licence.substr(licence.find("\n\n") + 2);
    std::string want = "\nLicense: Expat\n";
    std::stringstream lines(licence);
    for (std::string line; std::getline(lines, line);)
      want += line.empty() ? " .\n" : " " + line + "\n";
    EXPECT_NE(std::string::npos, copyright.find(want)) << copyright;
    EXPECT_EQ(std::string::npos, copyright.find("no-license")) << copyright;
  }
  const std::string unit =
      read_text(dir.file("root") + "/usr/lib/systemd/system/keytimer@.service");
  EXPECT_EQ(0u, unit_line(unit, "ExecStart")
                    .rfind("ExecStart=/usr/libexec/keytimer/keytimer-instance run ", 0));
  EXPECT_EQ("Seed e9d0467e maintainers <maintainers@users.noreply.c-seed-e9d0467e.example>\n",
            e2e::run({dpkg_deb, "-f", deb, "Maintainer"}).out);
  // Each maintainer script is a shell script that sh reads without an error.
  ASSERT_EQ(0, e2e::run({dpkg_deb, "-e", deb, dir.file("control")}).status);
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    SCOPED_TRACE(script);
    EXPECT_EQ(0, access(dir.file(std::string("control/") + script).c_str(), X_OK));
    EXPECT_EQ(0, e2e::run({"/bin/sh", "-n", dir.file(std::string("control/") + script)}).status);
  }

  // lintian, as Debian checks a package, finds no error and no warning (the
  // overrides it honours say why each is as it is).
  NEED_TOOL(lintian, "lintian", "lintian");
  e2e::result lint = e2e::run({lintian, "--fail-on", "error,warning", deb}, "", 120);
  EXPECT_EQ(0, lint.status) << lint.out << lint.err;
  EXPECT_EQ("", lint.out) << lint.err;
}

// A purge of the package removes the state the timers made and the links
// that enable instances, and nothing else: the maintainer script runs on a
// tree of its own (DPKG_ROOT), with no systemd helper on its PATH.
TEST(PackageE2E, APurgeRemovesTheStateAndTheEnableLinksItMadeAndNothingElse) {
  struct purge_case {
    const char* name;
    bool foreign;  // a file the package did not make is in the state folder
  };
  for (const purge_case& c :
       {purge_case{"a file of the admin's beside", true}, purge_case{"nothing else", false}}) {
    SCOPED_TRACE(c.name);
    e2e::temp_dir dir;
    const std::string root = dir.file("root");
    const std::string etc = root + "/etc/systemd/system";
    const std::string state = root + "/var/lib/private/keytimer";
    fs::create_directories(etc + "/dev-ttyS1.device.wants");
    fs::create_directories(etc + "/dev-crossam2.device.wants");
    fs::create_directories(etc + "/multi-user.target.wants");
    fs::create_directories(state);
    // systemctl enable keytimer@ttyS1 and keytimer@crossam2.
    const std::string wanted = etc + "/dev-ttyS1.device.wants/keytimer@ttyS1.service";
    fs::create_symlink("/lib/systemd/system/keytimer@.service", wanted);
    const std::string wanted2 = etc + "/dev-crossam2.device.wants/keytimer@crossam2.service";
    fs::create_symlink("/usr/lib/systemd/system/keytimer@.service", wanted2);
    dir.write("root/etc/systemd/system/dev-crossam2.device.wants/other.service", "");
    // A link of that name to another unit is not the package's.
    const std::string foreign_link = etc + "/multi-user.target.wants/keytimer@x.service";
    fs::create_symlink("/etc/systemd/system/mine.service", foreign_link);
    for (const char* f : {"ttyS1.state", "crossam2-a.state", ".ttyS1.state.keytimer-812-0"})
      dir.write(std::string("root/var/lib/private/keytimer/") + f, "keytimer fired\nend\n");
    if (c.foreign) dir.write("root/var/lib/private/keytimer/notes.txt", "mine\n");
    fs::create_directory_symlink("private/keytimer", root + "/var/lib/keytimer");
    // The tools the script uses, and no deb-systemd-helper nor systemctl,
    // which would act on this host.
    fs::create_directories(dir.file("bin"));
    for (const char* tool : {"readlink", "rm", "rmdir"})
      fs::create_symlink(on_path(tool), dir.file(std::string("bin/") + tool));

    e2e::result r = e2e::run({"/bin/sh", SOURCE + "/dist/postrm", "purge"}, "", 10,
                             {"DPKG_ROOT=" + root, "PATH=" + dir.file("bin")});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.out + r.err);
    EXPECT_FALSE(fs::is_symlink(wanted));
    EXPECT_FALSE(fs::exists(etc + "/dev-ttyS1.device.wants"));
    EXPECT_FALSE(fs::is_symlink(wanted2));
    EXPECT_TRUE(fs::exists(etc + "/dev-crossam2.device.wants/other.service"));
    EXPECT_TRUE(fs::is_symlink(foreign_link));
    EXPECT_FALSE(fs::is_symlink(root + "/var/lib/keytimer")) << "the link to the state folder";
    EXPECT_TRUE(fs::is_directory(root + "/var/lib/private"));
    if (c.foreign) {
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(state)) left.push_back(e.path().filename());
      EXPECT_EQ(std::vector<std::string>({"notes.txt"}), left);
      EXPECT_EQ("mine\n", read_text(state + "/notes.txt"));
    } else {
      EXPECT_FALSE(fs::exists(state));
    }
  }
}

// The options that a usage text names: each word that begins with - or --
// after a blank, a bracket or a bar.
std::set<std::string> usage_options(const std::string& usage) {
  std::set<std::string> out;
  std::regex option("(^|[\\s\\[|,])(--?[A-Za-z][A-Za-z0-9_-]*)");
  for (std::sregex_iterator i(usage.begin(), usage.end(), option), end; i != end; ++i)
    out.insert((*i)[2]);
  return out;
}

// The options that a page sets out as its own entries: the words of the
// tag lines (indented as a section's text, beginning with -).
std::set<std::string> page_entries(const std::string& text) {
  std::set<std::string> out;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("       -", 0) != 0) continue;
    std::stringstream words(line);
    std::string w;
    while (words >> w) {
      while (!w.empty() && (w.back() == ',' || w.back() == '.')) w.pop_back();
      if (w.rfind("-", 0) == 0) out.insert(w.substr(0, w.find('[')));
    }
  }
  return out;
}

TEST(ManPageE2E, GroffFindsNothingToSayAndEveryOptionOfTheUsageHasItsEntry) {
  NEED_TOOL(groff, "groff", "groff-base");
  // keytimer's usage text and the option lines of its --help, and unitsim's
  // option lines.
  std::string keytimer_usage = e2e::run({BIN, "-help"}).err;
  {
    std::stringstream lines(e2e::run({BIN, "--help"}).out);
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind("  -", 0) == 0) keytimer_usage += line.substr(0, line.find("  ", 2)) + "\n";
  }
  std::string unitsim_usage = e2e::run({UNITSIM_BIN, "--help"}).out;
  std::string unitsim_options;
  {
    std::stringstream lines(unitsim_usage);
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind("  -", 0) == 0) unitsim_options += line.substr(0, line.find("  ", 2)) + "\n";
  }
  struct page_case {
    std::string page, usage;
  };
  for (const page_case& c :
       {page_case{"keytimer.1", keytimer_usage}, page_case{"unitsim.1", unitsim_options}}) {
    SCOPED_TRACE(c.page);
    const std::string page = SOURCE + "/doc/" + c.page;
    e2e::result check = e2e::run({groff, "-man", "-ww", "-z", page});
    EXPECT_EQ(0, check.status);
    EXPECT_EQ("", check.err);
    e2e::result text = e2e::run({groff, "-man", "-Tascii", "-P-c", "-P-b", "-P-u", page});
    ASSERT_EQ(0, text.status) << text.err;
    std::set<std::string> wanted = usage_options(c.usage);
    ASSERT_GE(wanted.size(), 10u) << c.usage;
    std::set<std::string> entries = page_entries(text.out);
    for (const std::string& option : wanted) EXPECT_EQ(1u, entries.count(option)) << option;
  }
}

// The instance's start script as installed, naming the built program, in
// `dir`; its path.
std::string write_instance_script(const e2e::temp_dir& dir) {
  std::string script = read_text(SOURCE + "/dist/keytimer-instance.in");
  for (std::size_t at; (at = script.find("@KEYTIMER_BIN@")) != std::string::npos;)
    script.replace(at, 14, BIN);
  dir.write("keytimer-instance", script);
  fs::permissions(dir.file("keytimer-instance"),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return dir.file("keytimer-instance");
}

TEST(ServiceE2E, SystemdAnalyzeVerifyFindsNothingToSayAndTheExposureIsLow) {
  NEED_TOOL(analyze, "systemd-analyze", "systemd");
  NEED_TOOL(man, "man", "man-db");
  e2e::temp_dir dir;
  std::string unit = read_text(SOURCE + "/dist/keytimer@.service.in");
  for (std::size_t at; (at = unit.find("@KEYTIMER_INSTANCE@")) != std::string::npos;)
    unit.replace(at, 19, write_instance_script(dir));
  ASSERT_EQ(std::string::npos, unit.find('@' + std::string("KEYTIMER")));
  dir.write("keytimer@.service", unit);
  // The unit's Documentation= names keytimer(1): verify looks it up.
  fs::create_directories(dir.file("man/man1"));
  fs::copy_file(SOURCE + "/doc/keytimer.1", dir.file("man/man1/keytimer.1"));
  for (const char* instance :
       {"keytimer@ttyUSB0.service", "keytimer@crossam2.service", "keytimer@crossam2-a.service"}) {
    SCOPED_TRACE(instance);
    e2e::result r =
        e2e::run({analyze, "verify", dir.file(instance)}, "", 30, {"MANPATH=" + dir.file("man")});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out + r.err);
  }
  // The security review reads every line as systemd does (a line it cannot
  // take is said on the error stream) and sums what the service may do.
  e2e::result security = e2e::run(
      {analyze, "security", "--offline=yes", "--no-pager", dir.file("keytimer@ttyUSB0.service")},
      "", 30);
  EXPECT_EQ("", security.err);
  std::smatch m;
  const std::string out = security.out;
  ASSERT_TRUE(std::regex_search(out, m,
                                std::regex("Overall exposure level for "
                                           "keytimer@ttyUSB0.service: ([0-9.]+) ")))
      << out;
  std::printf("  %s\n", m[0].str().c_str());
  EXPECT_LE(std::stod(m[1].str()), 1.5) << out;

  // No device but the instance's own: no serial major, which would let one
  // instance open every serial line of the host.
  std::vector<std::string> allowed;
  std::stringstream lines(unit);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("DeviceAllow=", 0) == 0) allowed.push_back(line);
  EXPECT_EQ(std::vector<std::string>({"DeviceAllow=/dev/%I rw"}), allowed);
  EXPECT_EQ("DevicePolicy=closed", unit_line(unit, "DevicePolicy"));
}

// The README's service section names what the unit and the install use, so
// that a user who follows it finds them; its examples say where keytimer
// comes from.
TEST(ReadmeE2E, TheServiceSectionNamesWhatTheUnitAndTheInstallUse) {
  const std::string readme = read_text(SOURCE + "/README.md");
  const std::string unit = read_text(SOURCE + "/dist/keytimer@.service.in");
  std::size_t start = readme.find("\n## Run it as a service\n");
  ASSERT_NE(std::string::npos, start);
  const std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);
  for (const char* in_both :
       {"/etc/keytimer/phrase", "/etc/default/keytimer", "KEYTIMER_OPTIONS",
        "KEYTIMER_INSTANCE_OPTIONS", "dialout", "--wait-sync", "Restart=on-failure"}) {
    EXPECT_NE(std::string::npos, section.find(in_both)) << in_both;
    EXPECT_NE(std::string::npos, unit.find(in_both)) << in_both;
  }
  EXPECT_EQ(std::string::npos, unit.find("SuccessExitStatus"));
  // The steps in the order a user takes them: install, the instance's
  // files, check, enable (with the device or a udev alias), a name with a
  // dash, the journal, apply an edit.
  std::size_t at = 0;
  for (const char* step :
       {"apt install", "/etc/keytimer/NAME/", "`--check`", "keytimer --check -file /etc/keytimer/",
        "systemctl enable --now keytimer@ttyUSB0", "examples/60-crossam2.rules",
        "udevadm control --reload && sudo udevadm trigger --subsystem-match=tty",
        "keytimer@crossam2-a", "systemd-escape", "journalctl -u keytimer@",
        "systemctl reload keytimer@", "systemctl restart keytimer@", "| 0 |", "| 6 |", "| 1 |",
        "| 255 |"}) {
    std::size_t found = section.find(step, at);
    EXPECT_NE(std::string::npos, found) << step << " (after the step before)";
    if (found != std::string::npos) at = found;
  }
  EXPECT_TRUE(fs::exists(SOURCE + "/dist/60-crossam2.rules"));
  std::size_t using_it = readme.find("\n## Using it\n");
  ASSERT_NE(std::string::npos, using_it);
  std::string opening = readme.substr(using_it, 400);
  std::replace(opening.begin(), opening.end(), '\n', ' ');
  EXPECT_NE(std::string::npos, opening.find("cmake --install")) << opening;
}

}  // namespace
