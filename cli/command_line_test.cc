// The command line of the real program, run with no terminal: what each
// command line prints, writes and exits with.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "manager/manager.h"
#include "report/report.h"
#include "testing/run_program.h"
#include "testing/test_tree.h"
#include "tui/code_points.h"
#include "utils/size_text.h"

namespace tarvex::cli {
namespace {

using node::Ran;

// Runs the program (`binary`) in `dir` with `args`, `input` on its standard
// input, without a terminal.
Ran Tarvex(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "",
           const std::string& binary = TARVEX_BINARY) {
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  return node::RunProgram(dir, argv, input);
}

// A copy of the program that any user may run: the checkout, and the
// build in it, may lie in a folder that only its owner can enter.
std::string RunnableCopy(const node::TempDir& dir) {
  const std::string copy = dir.path() + "/tarvex";
  std::filesystem::copy_file(TARVEX_BINARY, copy);
  EXPECT_EQ(chmod(copy.c_str(), 0755), 0);
  EXPECT_EQ(chmod(dir.path().c_str(), 0755), 0);
  return copy;
}

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.File("a.log", 1000);
    tree_.File("keep.txt", 100);
    tree_.File("logs/x.log", 2000);
    tree_.File("logs/y.txt", 30);
    tree_.File("cache/big", 5000);
    tree_.Symlink("keep.txt", "link");
  }
  // The manager's own scan of `dir` with `options`, as the S key saves it
  // (in `work_`) and as compact text.
  std::string Saved(const std::string& dir, const node::ScanOptions& options = {}) {
    auto m = node::NewNodeManager();
    m->SetScanOptions(options);
    EXPECT_TRUE(m->SetRootPath(dir));
    EXPECT_TRUE(m->Scan().ok());
    const std::string path = work_.path() + "/" + node::kSnapshotFile;
    EXPECT_TRUE(m->SaveToPath(path).ok());
    std::string bytes = node::ReadFile(path);
    unlink(path.c_str());
    return bytes;
  }
  std::string Compact(const std::string& dir, const node::ScanOptions& options = {}) {
    auto m = node::NewNodeManager();
    m->SetScanOptions(options);
    EXPECT_TRUE(m->SetRootPath(dir));
    EXPECT_TRUE(m->Scan().ok());
    std::string text;
    EXPECT_TRUE(m->Root().MarshalJSON(&text).ok());
    return text;
  }
  node::TempDir tree_;
  node::TempDir work_;
};

struct Expect {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

TEST_F(CommandLineTest, AnswersAndUsageErrors) {
  const std::string try_help = "Try 'tarvex --help'.\n";
  const std::vector<Expect> cases = {
      {{"--help"}, 0, HelpText(), ""},
      {{"-h", "--bogus"}, 0, HelpText(), ""},
      {{"--version"}, 0, "tarvex 0.2.0\n", ""},
      {{"--bogus"}, 2, "", "tarvex: unrecognized option '--bogus'\n" + try_help},
      {{"-q", "dir"}, 2, "", "tarvex: invalid option -- 'q'\n" + try_help},
      {{"-o"}, 2, "", "tarvex: option requires an argument -- 'o'\n" + try_help},
      {{"--threads=0", "-o", "-"}, 2, "", "tarvex: invalid number of threads: '0' (1 to 1024)\n" + try_help},
      {{"--exclude-from", "no-such-list"}, 2, "",
       "tarvex: cannot read 'no-such-list': No such file or directory\n" + try_help},
  };
  for (const Expect& c : cases) {
    Ran r = Tarvex(work_.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  EXPECT_EQ(node::Entries(work_.path()), std::set<std::string>{});
}

TEST_F(CommandLineTest, OutputIsWhatTheSaveKeyWrites) {
  const std::string want = Saved(tree_.path());
  ASSERT_GT(want.size(), 18u);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-o", "out.gz", tree_.path()},
                                             {"--output=out.gz", "-j", "1", tree_.path()},
                                             {tree_.path(), "--output", "out.gz"}}) {
    Ran r = Tarvex(work_.path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(node::ReadFile(work_.path() + "/out.gz"), want) << args[0];
    unlink((work_.path() + "/out.gz").c_str());
  }
  // Without DIR, the working directory.
  Ran r = Tarvex(tree_.path(), {"-o", work_.path() + "/here.gz"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto m = node::NewNodeManager();
  ASSERT_TRUE(m->LoadFromPath(work_.path() + "/here.gz").ok());
  EXPECT_EQ(m->Root().GetPath(), ".");
  EXPECT_EQ(m->Root().GetCount(), 9);
}

// On a terminal, standard error shows one line that the scan keeps up to
// date and that is cleared at the end. Listings are slowed so that the scan
// lasts long enough for the line to change.
TEST_F(CommandLineTest, OutputShowsProgressOnATerminal) {
  node::TempDir wide;
  for (int i = 0; i < 40; ++i) wide.File("d" + std::to_string(i) + "/f", i);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  // A sanitizer's runtime wants to come first; the shim does no harm.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::vector<std::string> env = {
      std::string("LD_PRELOAD=") + SLOW_FS_SHIM,
      "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0",
      "TARVEX_SLOW_FS_US=10000"};
  const pid_t pid = node::StartProgram(
      work_.path(), {TARVEX_BINARY, "-j", "1", "-o", work_.path() + "/out.gz", wide.path()}, slave, env);
  close(slave);
  std::string err;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_NE(err.find("\rtarvex: "), std::string::npos) << err;
  EXPECT_NE(err.find(" entries, "), std::string::npos) << err;
  ASSERT_GE(err.size(), 4u);
  EXPECT_EQ(err.substr(err.size() - 4), "\r\x1b[K");  // nothing left on the line
  EXPECT_EQ(err.find('\n'), std::string::npos);      // one line, rewritten
  EXPECT_EQ(node::ReadFile(work_.path() + "/out.gz"), Saved(wide.path()));
}

TEST_F(CommandLineTest, OutputToStandardOutputIsTheCompactText) {
  Ran r = Tarvex(work_.path(), {"-o", "-", tree_.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Compact(tree_.path()));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(node::Entries(work_.path()), std::set<std::string>{});
}

TEST_F(CommandLineTest, FailedOutputLeavesNoFile) {
  const std::string missing = tree_.path() + "/missing";
  const std::vector<Expect> cases = {
      {{"-o", "out.gz", missing}, 1, "", "tarvex: " + missing + ": No such file or directory\n"},
      {{"-o", "out.gz", tree_.path() + "/keep.txt"}, 1, "",
       "tarvex: " + tree_.path() + "/keep.txt: not a directory\n"},
      {{"-o", "no-dir/out.gz", tree_.path()}, 1, "",
       "tarvex: create no-dir/out.gz: No such file or directory\n"},
      {{"--html", "no-dir/page.html", tree_.path()}, 1, "",
       "tarvex: create no-dir/page.html: No such file or directory\n"},
      {{"--html=-", missing}, 1, "", "tarvex: " + missing + ": No such file or directory\n"},
      {{"-o", "-", missing}, 1, "", "tarvex: " + missing + ": No such file or directory\n"},
  };
  for (const Expect& c : cases) {
    Ran r = Tarvex(work_.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_EQ(node::Entries(work_.path()), std::set<std::string>{}) << c.args.back();
  }
}

// -o onto whatever the name is: a symbolic link is written through and
// stays a link, a FIFO and a device are written into and stay what they
// are, a directory is refused before the scan.
TEST_F(CommandLineTest, OutputGoesThroughLinksAndIntoPipesAndDevices) {
  const std::string gz = Saved(tree_.path());
  const std::string w = work_.path();
  node::WriteFile(w + "/real.gz", "old");
  ASSERT_EQ(symlink("real.gz", (w + "/link.gz").c_str()), 0);
  Ran through = Tarvex(w, {"-o", "link.gz", tree_.path()});
  EXPECT_EQ(through.status, 0) << through.err;
  struct stat st;
  ASSERT_EQ(lstat((w + "/link.gz").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(node::ReadFile(w + "/real.gz"), gz);

  ASSERT_EQ(mkdir((w + "/folder").c_str(), 0755), 0);
  Ran refused = Tarvex(w, {"-o", "folder", tree_.path() + "/missing"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "tarvex: folder: Is a directory\n");  // before the scan, which would fail
  EXPECT_EQ(node::Entries(w + "/folder"), std::set<std::string>{});

  ASSERT_EQ(mkfifo((w + "/pipe").c_str(), 0600), 0);
  std::string piped;
  std::thread reader([&] { piped = node::ReadFile(w + "/pipe"); });
  Ran into_pipe = Tarvex(w, {"-o", "pipe", tree_.path()});
  reader.join();
  EXPECT_EQ(into_pipe.status, 0) << into_pipe.err;
  EXPECT_EQ(piped, gz);
  ASSERT_EQ(lstat((w + "/pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A null device of the test's own: the system's is never at stake.
  if (mknod((w + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "making a device node needs privileges";
  }
  Ran into_device = Tarvex(w, {"-o", "null", tree_.path()});
  EXPECT_EQ(into_device.status, 0) << into_device.err;
  ASSERT_EQ(lstat((w + "/null").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(node::Entries(w), (std::set<std::string>{"folder", "link.gz", "null", "pipe", "real.gz"}));
}

TEST_F(CommandLineTest, NamesInMessagesCarryNoControlCharacters) {
  const std::string name = "evil\x1B[2J\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-o", "out.gz", name}, {"-f", name}, {"--" + name}}) {
    Ran r = Tarvex(work_.path(), args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("evil\u241B[2J\u240A"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << r.err;
  }
}

TEST_F(CommandLineTest, DoubleDashEndsTheOptions) {
  node::TempDir dir;
  dir.File("-x/inside", 42);
  Ran r = Tarvex(dir.path(), {"-o", "-", "--", "-x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"({"path":"-x","children":{"-x/inside":{"path":"-x/inside","children":{},"count":1,"type":1,"size":42}},"count":2,"type":0,"size":)" +
                       std::to_string(dir.StatSize("-x") + 42) + "}");
}

TEST_F(CommandLineTest, ExclusionsAreLeftOut) {
  node::ScanOptions options;
  options.exclude = {"*.log", "cache"};
  const std::string want = Compact(tree_.path(), options);
  ASSERT_EQ(want.find(".log"), std::string::npos);
  ASSERT_EQ(want.find("cache"), std::string::npos);
  ASSERT_NE(want.find("keep.txt"), std::string::npos);
  std::ofstream(work_.path() + "/list") << "*.log\ncache\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-o", "-", "--exclude", "*.log", "--exclude=cache", tree_.path()},
           {"-o", "-", "--exclude-from", "list", tree_.path()}}) {
    Ran r = Tarvex(work_.path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want) << args[2];
  }
}

TEST_F(CommandLineTest, OneFileSystemKeepsOutOfMounts) {
  tree_.Dir("mnt");
  const std::string mnt = tree_.path() + "/mnt";
  if (mount("tarvex-test", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  }
  tree_.File("mnt/inside", 4000);
  Ran kept = Tarvex(work_.path(), {"-x", "-o", "-", tree_.path()});
  Ran crossed = Tarvex(work_.path(), {"-o", "-", tree_.path()});
  const std::string mnt_len = std::to_string(tree_.StatSize("mnt"));
  umount2(mnt.c_str(), MNT_DETACH);
  EXPECT_EQ(kept.status, 0) << kept.err;
  const std::string unlisted =
      "\"" + mnt + "\":{\"path\":\"" + mnt + "\",\"children\":{},\"count\":1,\"type\":2,\"size\":" + mnt_len + "}";
  EXPECT_NE(kept.out.find(unlisted), std::string::npos) << kept.out;
  EXPECT_EQ(kept.out.find("inside"), std::string::npos);
  EXPECT_NE(crossed.out.find(mnt + "/inside"), std::string::npos) << crossed.out;
}

// -o writes the tree of a scan that could not read everything, and says
// how much it missed. Run without root's privileges, which read everything.
TEST_F(CommandLineTest, OutputSaysWhatCouldNotBeRead) {
  tree_.Dir("locked/inside");
  ASSERT_EQ(chmod(tree_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(work_.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod((tree_.path() + "/locked").c_str(), 0), 0);
  node::TempDir bin;
  const std::string program = RunnableCopy(bin);
  const std::string said = node::RunAsNobody([&] {
    Ran r = Tarvex(work_.path(), {"-o", "-", tree_.path()}, "", program);
    return std::to_string(r.status) + "|" + r.err + "|" +
           std::to_string(r.out.find("\"" + tree_.path() + "/locked\"") != std::string::npos);
  });
  EXPECT_EQ(said, "0|tarvex: 1 entry could not be read\n|1");
}

// Either form, either format (this program's snapshot or ncdu's export),
// from a file or standard input.
TEST_F(CommandLineTest, FileIsReadInEitherFormAndFromStandardInput) {
  const std::string gz = Saved(tree_.path());
  const std::string text = Compact(tree_.path());
  std::ofstream(work_.path() + "/snap.gz", std::ios::binary) << gz;
  std::ofstream(work_.path() + "/snap.json", std::ios::binary) << text;
  // ncdu's export of the same tree reads as the tree itself.
  auto m = node::NewNodeManager();
  ASSERT_TRUE(m->SetRootPath(tree_.path()));
  ASSERT_TRUE(m->Scan().ok());
  ASSERT_TRUE(m->ExportNcdu(work_.path() + "/export.json", {}).ok());
  const std::string ncdu = node::ReadFile(work_.path() + "/export.json");
  std::ofstream(work_.path() + "/export.json.gz", std::ios::binary) << node::Gzip(ncdu);
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const std::vector<Case> cases = {
      {{"-f", "snap.gz", "-o", "-"}, ""},
      {{"-f", "snap.json", "-o", "-"}, ""},
      {{"-f", "-", "-o", "-"}, gz},
      {{"--file=-", "-o", "-"}, text},
      {{"-f", "export.json", "-o", "-"}, ""},
      {{"-f", "export.json.gz", "-o", "-"}, ""},
      {{"-f", "-", "-o", "-"}, ncdu},
      {{"-f", "-", "-o", "-"}, node::Gzip(ncdu)},
  };
  for (const Case& c : cases) {
    Ran r = Tarvex(work_.path(), c.args, c.input);
    EXPECT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, text) << c.args[1];
  }
  // A snapshot converted to gzip is what 'S' writes of the same tree.
  Ran r = Tarvex(work_.path(), {"-f", "snap.json", "-o", "again.gz"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(node::ReadFile(work_.path() + "/again.gz"), gz);
}

TEST_F(CommandLineTest, BadFileFailsBeforeTheScreen) {
  ASSERT_EQ(mkfifo((work_.path() + "/fifo").c_str(), 0644), 0);
  std::ofstream(work_.path() + "/broken.json") << R"({"path":"x",)";
  const std::vector<Expect> cases = {
      {{"-f", "missing.gz"}, 1, "", "tarvex: open missing.gz: No such file or directory\n"},
      {{"-f", "fifo"}, 1, "", "tarvex: open fifo: not a regular file\n"},
      {{"-f", "broken.json"}, 1, "", ""},
      {{"-f", "-"}, 1, "", ""},  // nothing on standard input
  };
  for (const Expect& c : cases) {
    Ran r = Tarvex(work_.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.args[1];
    } else {
      EXPECT_EQ(r.err.rfind("tarvex: json: ", 0), 0u) << c.args[1] << ": " << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
}

// --html writes the page of the tree that -o would save, scanned or loaded,
// alone or beside the snapshot, to a file or to standard output.
TEST_F(CommandLineTest, HtmlIsThePageOfTheTree) {
  const std::string gz = Saved(tree_.path());
  std::ofstream(work_.path() + "/snap.gz", std::ios::binary) << gz;
  // A baseline in which keep.txt was larger.
  std::string then = Compact(tree_.path());
  const std::string kept = "\"size\":100}";
  ASSERT_NE(then.find(kept), std::string::npos);
  then.replace(then.find(kept), kept.size(), "\"size\":900}");
  // Named whole, as the page names it.
  const std::string then_path = work_.path() + "/then.json";
  std::ofstream(then_path, std::ios::binary) << then;
  auto page = [&](bool loaded, report::ReportOptions options, bool compare = false) {
    auto m = node::NewNodeManager();
    if (compare) {
      EXPECT_TRUE(m->SetBaseline(then_path).ok());
      options.compare = m.get();
    }
    if (loaded) {
      EXPECT_TRUE(m->LoadFromPath(work_.path() + "/snap.gz").ok());
    } else {
      EXPECT_TRUE(m->SetRootPath(tree_.path()));
      EXPECT_TRUE(m->Scan().ok());
    }
    std::string text;
    EXPECT_TRUE(report::MakeReport(m->Root(), options, &text).ok());
    return text;
  };
  struct Case {
    std::vector<std::string> args;
    std::string out, file, err;  // file: what page.html holds after
  };
  const std::string scanned = page(false, {});
  const std::string no_snapshot_disk =
      "tarvex: disk usage is not recorded in a snapshot: the page shows apparent sizes\n";
  const std::vector<Case> cases = {
      {{"--html=page.html", tree_.path()}, "", scanned, ""},
      {{"--html", "-", tree_.path()}, scanned, "", ""},
      {{"--html=-", "--html-detail=0.3", tree_.path()}, page(false, {.detail = 0.3}), "", ""},
      {{"--disk-usage", "--html=-", tree_.path()}, page(false, {.disk_usage = true}), "", ""},
      {{"-f", "snap.gz", "--html=page.html"}, "", page(true, {}), ""},
      {{"-f", "snap.gz", "--html=-", "--disk-usage"}, page(true, {}), "", no_snapshot_disk},
      {{"-o", "again.gz", "--html=-", tree_.path()}, scanned, "", ""},
      {{"--compare=" + then_path, "--html=-", tree_.path()}, page(false, {}, true), "", ""},
      {{"--compare=" + then_path, "--html=-", "--disk-usage", tree_.path()}, page(false, {}, true), "",
       no_snapshot_disk},
  };
  ASSERT_NE(scanned, page(false, {.detail = 0.3}));
  ASSERT_NE(page(false, {}, true).find("\"compare\":{\"file\":"), std::string::npos);
  for (const Case& c : cases) {
    Ran r = Tarvex(work_.path(), c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(node::ReadFile(work_.path() + "/page.html"), c.file) << c.args[0];
    unlink((work_.path() + "/page.html").c_str());
  }
  EXPECT_EQ(node::ReadFile(work_.path() + "/again.gz"), gz);
}

// --growth-report: the places that grew most since the baseline, from a
// scan, from -f, and beside -o; the same lines each time.
TEST_F(CommandLineTest, GrowthReport) {
  node::InTimeZone utc("UTC0");
  std::ofstream(work_.path() + "/then.gz", std::ios::binary) << Saved(tree_.path());
  node::SetModified(work_.path() + "/then.gz", 1714964400);
  auto size_of = [&]() {
    auto m = node::NewNodeManager();
    EXPECT_TRUE(m->SetRootPath(tree_.path()));
    EXPECT_TRUE(m->Scan().ok());
    return m->Root().GetSize();
  };
  const int64_t top_then = size_of();
  tree_.File("a.log", 5000);       // +4000
  tree_.File("logs/x.log", 12000);  // +10000, all of logs' growth
  tree_.File("fresh/f", 3000);     // new, below a new directory
  unlink((tree_.path() + "/cache/big").c_str());
  const int64_t top_now = size_of();
  const int64_t fresh = tree_.StatSize("fresh") + 3000;
  auto line = [](const std::string& then, int64_t now, int64_t change, const std::string& path) {
    return tui::PadLeft(then, 10) + " " + tui::PadLeft(utils::SizeText(now), 10) + " " +
           tui::PadLeft(utils::ChangeText(change), 11) + "  " + path + "\n";
  };
  // The top's growth is spread over its entries: it is a place. Of logs'
  // growth x.log holds all: it stands for logs. Of fresh's, f holds less
  // than 90 %: both are places.
  std::vector<std::string> lines = {
      line(utils::SizeText(top_then), top_now, top_now - top_then, tree_.path()),
      line(utils::SizeText(2000), 12000, 10000, tree_.path() + "/logs/x.log"),
      line("new", fresh, fresh, tree_.path() + "/fresh"),
      line(utils::SizeText(1000), 5000, 4000, tree_.path() + "/a.log"),
      line("new", 3000, 3000, tree_.path() + "/fresh/f"),
  };
  ASSERT_GT(top_now - top_then, fresh);
  ASSERT_LT(fresh, 10000);
  const std::string head = "Growth since 2024-05-06 03:00 (baseline then.gz)\n"
                           " size then   size now      change  path\n";
  auto report = [&](size_t n) {
    std::string text = head;
    for (size_t i = 0; i < n; ++i) text += lines[i];
    return text;
  };
  const std::vector<Expect> cases = {
      {{"--compare=then.gz", "--growth-report", tree_.path()}, 0, report(5), ""},
      {{"--growth-report=2", "--compare", "then.gz", tree_.path()}, 0, report(2), ""},
      {{"-o", "now.gz", "--compare=then.gz", "--growth-report", tree_.path()}, 0, report(5), ""},
      {{"-f", "now.gz", "--compare=then.gz", "--growth-report=4"}, 0, report(4), ""},
      {{"-f", "then.gz", "--compare=then.gz", "--growth-report"}, 0, head.substr(0, head.find('\n') + 1) + "Nothing grew.\n", ""},
  };
  for (const Expect& c : cases) {
    Ran r = Tarvex(work_.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  EXPECT_EQ(node::ReadFile(work_.path() + "/now.gz"), Saved(tree_.path()));
}

// A baseline that cannot be read ends the program with the reader's words
// before any scan, before the snapshot of -o, and before the terminal is
// looked for.
TEST_F(CommandLineTest, BadBaselineFailsBeforeAnyScan) {
  ASSERT_EQ(mkfifo((work_.path() + "/fifo").c_str(), 0644), 0);
  std::string gz = Saved(tree_.path());
  std::ofstream(work_.path() + "/cut.gz", std::ios::binary) << gz.substr(0, gz.size() / 2);
  struct Case {
    std::string baseline, err;
  };
  const std::vector<Case> cases = {
      {"missing.gz", "tarvex: open missing.gz: No such file or directory\n"},
      {"fifo", "tarvex: open fifo: not a regular file\n"},
      {".", "tarvex: open .: not a regular file\n"},
      {"cut.gz", "tarvex: gzip: unexpected end of data\n"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& rest :
         {std::vector<std::string>{tree_.path()}, {"--growth-report", tree_.path()},
          {"-o", "out.gz", tree_.path()}, {"--growth-report", "/nonexistent"}}) {
      std::vector<std::string> args = {"--compare=" + c.baseline};
      args.insert(args.end(), rest.begin(), rest.end());
      Ran r = Tarvex(work_.path(), args);
      EXPECT_EQ(r.status, 1) << c.baseline << " " << rest[0];
      EXPECT_EQ(r.out, "") << c.baseline << " " << rest[0];
      EXPECT_EQ(r.err, c.err) << c.baseline << " " << rest[0];
    }
  }
  EXPECT_EQ(node::Entries(work_.path()), (std::set<std::string>{"cut.gz", "fifo"}));
}

// The export format of ncdu: written by -o with --export-format=ncdu, to a
// file whole or to standard output; a damaged one is refused by -f.
TEST_F(CommandLineTest, NcduExportBothWays) {
  tree_.Dir("empty");
  Ran file = Tarvex(work_.path(), {"--export-format=ncdu", "-o", "export.json", tree_.path()});
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.out, "");
  const std::string text = node::ReadFile(work_.path() + "/export.json");
  EXPECT_EQ(text.rfind("[1,2,{\"progname\":\"tarvex\",\"progver\":\"0.2.0\",\"timestamp\":", 0), 0u)
      << text;
  Ran out = Tarvex(work_.path(), {"--export-format", "ncdu", "-o", "-", tree_.path()});
  ASSERT_EQ(out.status, 0) << out.err;
  // The same but for the time of the export; -f reads it (as in the test
  // above).
  auto untimed = [](std::string s) { return s.substr(s.find('}')); };
  EXPECT_EQ(untimed(out.out), untimed(text));
  // A damaged export is refused like a damaged snapshot, and -o writes
  // nothing.
  std::ofstream(work_.path() + "/cut.json") << text.substr(0, text.size() / 2);
  Ran cut = Tarvex(work_.path(), {"-f", "cut.json", "-o", "out.json", "--export-format=ncdu"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err.rfind("tarvex: ncdu export: unexpected end of the text", 0), 0u) << cut.err;
  EXPECT_FALSE(std::ifstream(work_.path() + "/out.json").good());
}

// The user's configuration file, found through XDG_CONFIG_HOME, applies
// before the command line; a bad line stops the program.
TEST_F(CommandLineTest, ConfigurationFile) {
  const std::string home = work_.path() + "/xdg";
  std::filesystem::create_directories(home + "/tarvex");
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  node::WriteFile(home + "/tarvex/config", "# leave the logs out\n--exclude=*.log\n");
  Ran r = Tarvex(work_.path(), {"-o", "-", tree_.path()});
  node::ScanOptions no_logs;
  no_logs.exclude = {"*.log"};
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Compact(tree_.path(), no_logs));
  r = Tarvex(work_.path(), {"--no-config", "-o", "-", tree_.path()});
  EXPECT_EQ(r.out, Compact(tree_.path()));
  node::WriteFile(home + "/tarvex/config", "--exclude=*.log\n\n--exclude-caches yes\n");
  r = Tarvex(work_.path(), {"-o", "-", tree_.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarvex: " + home + "/tarvex/config:3: option '--exclude-caches' doesn't allow an argument\n"
                   "Try 'tarvex --help'.\n");
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tarvex::cli
