// tarvex-mpi run by mpirun on small trees, against `tarvex -o` of the same
// tree. Every listing and status read waits (the slow file-system shim), so
// that the processes have time to take work from each other; the shim's
// trace tells which process examined which entry.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/run_program.h"
#include "testing/test_tree.h"

namespace tarvex::node {
namespace {

// Where the programs are: the build's own, or copies any user can run.
struct Programs {
  std::string tarvex = TARVEX_BINARY;
  std::string mpi = TARVEX_MPI_BINARY;
  std::string shim = SLOW_FS_SHIM;
};

struct MpiRun {
  int np = 2;
  std::vector<std::string> args;
  int latency_us = 1000;
  std::string trace;  // the shim's trace file, when wanted
};

std::vector<std::string> MpirunArgs(const MpiRun& run, const Programs& programs) {
  std::vector<std::string> argv = {MPIRUN, "--oversubscribe", "--allow-run-as-root", "-np",
                                   std::to_string(run.np), "-x", "LD_PRELOAD=" + programs.shim, "-x",
                                   "TARVEX_FS_LATENCY_US=" + std::to_string(run.latency_us)};
  if (!run.trace.empty()) {
    argv.push_back("-x");
    argv.push_back("TARVEX_FS_TRACE=" + run.trace);
  }
  argv.push_back(programs.mpi);
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  return argv;
}

Ran Mpi(const std::string& dir, const MpiRun& run, const Programs& programs = {}) {
  return RunProgram(dir, MpirunArgs(run, programs), "", 120);
}

Ran Tarvex(const std::string& dir, std::vector<std::string> args, const Programs& programs = {}) {
  args.insert(args.begin(), programs.tarvex);
  return RunProgram(dir, args);
}

// The processes the trace names, each with the entries it examined.
std::map<std::string, std::set<std::string>> Examiners(const std::string& trace) {
  std::map<std::string, std::set<std::string>> out;
  std::istringstream in(ReadFile(trace));
  for (std::string pid, name; in >> pid && std::getline(in >> std::ws, name);) out[pid].insert(name);
  return out;
}

// Every kind of entry a scan meets, and directories wide and deep enough
// that work is worth taking.
void MakeMixedTree(TempDir& t) {
  t.File("a.log", 1000);
  t.File("keep.txt", 100);
  t.File("logs/x.log", 2000);
  t.File("logs/y.txt", 30);
  t.Dir("empty");
  t.Symlink("logs", "to-dir");
  t.Symlink("nowhere", "dangling");
  t.Fifo("pipe");
  t.File(std::string("caf\xe9 \xff\xfe name"), 12);  // not UTF-8
  t.File("quote\" back\\slash <&>", 5);
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 5; ++j) {
      for (int k = 0; k < 4; ++k) {
        t.File("w" + std::to_string(i) + "/v" + std::to_string(j) + "/f" + std::to_string(k) + ".log",
               i * 100 + j * 10 + k);
      }
      t.File("w" + std::to_string(i) + "/g" + std::to_string(j), j);
    }
  }
}

class TarvexMpiTest : public ::testing::Test {
 protected:
  std::string Out(const std::string& name) const { return work_.path() + "/" + name; }
  TempDir tree_;
  TempDir work_;
  TempDir aside_;  // traces, patterns: nothing in the output's folder
};

// For one, two and four processes the file is byte for byte what tarvex
// writes, and with several processes more than one of them examined
// entries.
TEST_F(TarvexMpiTest, SnapshotIsTarvexsForAnyNumberOfProcesses) {
  MakeMixedTree(tree_);
  Ran ref = Tarvex(work_.path(), {"-o", "ref.gz", tree_.path()});
  ASSERT_EQ(ref.status, 0) << ref.err;
  const std::string want = ReadFile(Out("ref.gz"));
  unlink(Out("ref.gz").c_str());
  for (int np : {1, 2, 4}) {
    const std::string trace = aside_.path() + "/trace" + std::to_string(np);
    Ran r = Mpi(work_.path(), {np, {"-j", "2", "-o", "out.gz", tree_.path()}, 2000, trace});
    EXPECT_EQ(r.status, 0) << np << ": " << r.err;
    EXPECT_EQ(r.out, "") << np;
    EXPECT_EQ(r.err, "") << np;
    EXPECT_EQ(ReadFile(Out("out.gz")), want) << np;
    EXPECT_EQ(Entries(work_.path()), std::set<std::string>{"out.gz"}) << np;
    unlink(Out("out.gz").c_str());
    if (np > 1) {
      EXPECT_GT(Examiners(trace).size(), 1u) << np << ": no work was shared";
    }
  }
}

// Process 0 keeps the first entry of the top ("small", listed first on a
// tmpfs, which lists the newest first) and gives "big" away at once, so it
// runs out of work early and takes work back, which it and the others may
// pass on again: with three and four processes every portion still lands
// once, where it belongs.
TEST_F(TarvexMpiTest, WorkPassedOnAgainLandsOnce) {
  TmpfsDir fast;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 30; ++j) fast.dir().File("big/d" + std::to_string(i) + "/f" + std::to_string(j), j);
  }
  fast.dir().File("small", 1);
  Ran ref = Tarvex(work_.path(), {"-o", "ref.gz", fast.path()});
  ASSERT_EQ(ref.status, 0) << ref.err;
  const std::string want = ReadFile(Out("ref.gz"));
  unlink(Out("ref.gz").c_str());
  for (int np : {3, 4}) {
    Ran r = Mpi(work_.path(), {np, {"-j", "1", "-o", "out.gz", fast.path()}, 2000});
    EXPECT_EQ(r.status, 0) << np << ": " << r.err;
    EXPECT_EQ(ReadFile(Out("out.gz")), want) << np;
    unlink(Out("out.gz").c_str());
  }
}

// The scan's options act as they do in tarvex, and "-" writes the plain
// text to standard output.
TEST_F(TarvexMpiTest, OptionsActAsInTarvex) {
  MakeMixedTree(tree_);
  WriteFile(aside_.path() + "/patterns", "*.txt\nw3\n");
  // A file system of its own below the tree, for -x, where one can be
  // mounted.
  tree_.Dir("mnt");
  const std::string mnt = tree_.path() + "/mnt";
  const bool mounted = mount("tarvex-test", mnt.c_str(), "tmpfs", 0, "size=1m") == 0;
  if (mounted) WriteFile(mnt + "/inside", "not to be seen with -x");
  const std::vector<std::vector<std::string>> cases = {
      {"--exclude=*.log", "--exclude", "w1"},
      {"--exclude-from=" + aside_.path() + "/patterns"},
      {"-j", "1"},
      {"-x"},
  };
  for (const auto& options : cases) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-o", "out.gz", tree_.path()});
    Ran ref = Tarvex(work_.path(), args);
    ASSERT_EQ(ref.status, 0) << options[0] << ": " << ref.err;
    const std::string want = ReadFile(Out("out.gz"));
    unlink(Out("out.gz").c_str());
    Ran r = Mpi(work_.path(), {2, args});
    EXPECT_EQ(r.status, 0) << options[0] << ": " << r.err;
    EXPECT_EQ(ReadFile(Out("out.gz")), want) << options[0];
    unlink(Out("out.gz").c_str());
  }
  Ran ref = Tarvex(work_.path(), {"-o", "-", tree_.path()});
  Ran r = Mpi(work_.path(), {2, {"-o", "-", tree_.path()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ref.out);
  EXPECT_GT(r.out.size(), 100u);
  EXPECT_EQ(Entries(work_.path()), std::set<std::string>{});
  if (mounted) umount(mnt.c_str());
}

// Entries that cannot be read are recorded as tarvex records them, and
// counted in the same warning. Root reads everything, so both programs run
// as nobody, from copies outside the build (whose folder nobody may not
// enter).
TEST_F(TarvexMpiTest, UnreadableEntriesAsTarvexRecordsThem) {
  MakeMixedTree(tree_);
  tree_.File("locked/hidden", 10);          // listable by nobody: no
  tree_.File("blind/seen-not-read", 20);    // listable, entries unreadable
  tree_.File("blind/sub/deeper", 30);
  const std::string r = tree_.path();
  TempDir bin;
  Programs copies{bin.path() + "/tarvex", bin.path() + "/tarvex-mpi", bin.path() + "/shim.so"};
  WriteFile(copies.tarvex, ReadFile(TARVEX_BINARY));
  WriteFile(copies.mpi, ReadFile(TARVEX_MPI_BINARY));
  WriteFile(copies.shim, ReadFile(SLOW_FS_SHIM));
  for (const std::string& path : {bin.path(), copies.tarvex, copies.mpi, copies.shim, work_.path()}) {
    ASSERT_EQ(chmod(path.c_str(), path == work_.path() ? 0777 : 0755), 0) << path;
  }
  ASSERT_EQ(system(("chmod -R a+rX '" + r + "'").c_str()), 0);
  ASSERT_EQ(chmod((r + "/locked").c_str(), 0311), 0);
  ASSERT_EQ(chmod((r + "/blind").c_str(), 0644), 0);
  std::string said = RunAsNobody([&]() -> std::string {
    Ran ref = Tarvex(work_.path(), {"-o", "ref.gz", r}, copies);
    if (ref.status != 0) return "tarvex failed: " + ref.err;
    Ran mpi = Mpi(work_.path(), {2, {"-j", "2", "-o", "out.gz", r}}, copies);
    if (mpi.status != 0) return "tarvex-mpi failed: " + mpi.err;
    if (ReadFile(work_.path() + "/out.gz") != ReadFile(work_.path() + "/ref.gz")) return "another snapshot";
    if (ref.err != "tarvex: 3 entries could not be read\n") return "tarvex said: " + ref.err;
    if (mpi.err != "tarvex-mpi: 3 entries could not be read\n") return "tarvex-mpi said: " + mpi.err;
    return "";
  });
  EXPECT_EQ(said, "");
}

// A chain of directories far deeper than the path limit, with a wide
// directory at the bottom: the second process examines entries there,
// reaching the directory one entry at a time, and the snapshot is tarvex's.
TEST_F(TarvexMpiTest, DeepChainWithTwoProcesses) {
  constexpr int kDepth = 2500;  // "/d" a level: past 4096 bytes
  TmpfsDir fast;
  const std::string top = fast.path();
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  std::set<std::string> bottom;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "b" + std::to_string(i);
    int f = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(f, 0);
    ASSERT_EQ(ftruncate(f, i), 0);
    close(f);
    bottom.insert(name);
  }
  close(fd);
  Ran ref = Tarvex(work_.path(), {"-o", "ref.gz", top});
  ASSERT_EQ(ref.status, 0) << ref.err;
  const std::string trace = aside_.path() + "/trace";
  Ran r = Mpi(work_.path(), {2, {"-j", "1", "-o", "out.gz", top}, 300, trace});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(Out("out.gz")), ReadFile(Out("ref.gz")));
  // Which process examined the bottom's entries.
  std::set<std::string> examiners;
  for (const auto& [pid, names] : Examiners(trace)) {
    for (const std::string& name : names) {
      if (bottom.count(name)) examiners.insert(pid);
    }
  }
  EXPECT_EQ(examiners.size(), 2u) << "the bottom was not shared";
}

// The pid of the process of rank `rank` among the children of `parent`.
pid_t RankProcess(pid_t parent, int rank) {
  const std::string want = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
  for (const std::string& entry : Entries("/proc")) {
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + entry + "/stat");
    std::string pid, comm, state;
    long ppid = 0;
    if (!(stat >> pid >> comm >> state >> ppid) || ppid != parent) continue;
    std::string environ = ReadFile("/proc/" + entry + "/environ");
    std::istringstream vars(environ);
    for (std::string var; std::getline(vars, var, '\0');) {
      if (var == want) return static_cast<pid_t>(std::stol(entry));
    }
  }
  return -1;
}

// One process killed while the walk runs: the run fails, process 0 and
// mpirun say why, and no file is left where the snapshot was to be.
TEST_F(TarvexMpiTest, KilledProcessFailsTheRunAndLeavesNoFile) {
  for (int i = 0; i < 400; ++i) tree_.File("d" + std::to_string(i % 20) + "/f" + std::to_string(i), i);
  const std::string trace = aside_.path() + "/trace";
  const std::vector<std::string> argv =
      MpirunArgs({2, {"-j", "1", "-o", "out.gz", tree_.path()}, 5000, trace}, Programs{});
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  const pid_t mpirun = StartProgram(work_.path(), argv, err[1]);
  close(err[1]);
  std::string said;
  std::thread reader([&] { said = ReadAll(err[0]); });
  // Killed once the walk has examined a few entries of the 420.
  pid_t victim = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::istringstream lines(ReadFile(trace));
    int n = 0;
    for (std::string line; std::getline(lines, line);) ++n;
    if (n >= 20 && (victim = RankProcess(mpirun, 1)) > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(victim, 0) << "the walk did not start";
  kill(victim, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(mpirun, &status, 0), mpirun);
  reader.join();
  close(err[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(said.find("tarvex-mpi: stopped before the tree was complete; out.gz was not written\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("rank 1"), std::string::npos) << said;
  EXPECT_EQ(Entries(work_.path()), std::set<std::string>{});
}

// With mpirun's standard error on a terminal, process 0 keeps one line up
// to date with the figures of every process, and clears it at the end;
// elsewhere (every other test) it writes nothing.
TEST_F(TarvexMpiTest, ProgressOnATerminal) {
  for (int i = 0; i < 200; ++i) tree_.File("d" + std::to_string(i % 10) + "/f" + std::to_string(i), i);
  const std::vector<std::string> argv =
      MpirunArgs({2, {"-j", "2", "-o", "out.gz", tree_.path()}, 5000}, Programs{});
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  const pid_t pid = StartProgram(work_.path(), argv, slave);
  close(slave);
  std::string err;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_EQ(err.rfind("\rtarvex-mpi: ", 0), 0u) << err;
  EXPECT_NE(err.find(" entries, "), std::string::npos) << err;
  ASSERT_GE(err.size(), 4u);
  EXPECT_EQ(err.substr(err.size() - 4), "\r\x1b[K");  // nothing left on the line
  EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  Ran ref = Tarvex(work_.path(), {"-o", "ref.gz", tree_.path()});
  EXPECT_EQ(ReadFile(Out("out.gz")), ReadFile(Out("ref.gz")));
}

// What is wrong with the command line is said before any walk.
TEST_F(TarvexMpiTest, WrongCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;
  };
  const std::string missing = tree_.path() + "/missing";
  const Case cases[] = {
      {{tree_.path()}, 2, "tarvex-mpi: -o FILE is required\n"},
      {{"-f", "x.gz", "-o", "out.gz"}, 2, "tarvex-mpi: -f is an option of tarvex only\n"},
      {{"--html=x.html", "-o", "out.gz"}, 2, "tarvex-mpi: --html is an option of tarvex only\n"},
      {{"--exclude-caches", "-o", "out.gz"}, 2, "tarvex-mpi: --exclude-caches is an option of tarvex only\n"},
      {{"--exclude-kernfs", "-o", "out.gz"}, 2, "tarvex-mpi: --exclude-kernfs is an option of tarvex only\n"},
      {{"--export-format=ncdu", "-o", "out.gz"}, 2, "tarvex-mpi: --export-format is an option of tarvex only\n"},
      {{"-o", "out.gz", missing}, 1, "tarvex-mpi: " + missing + ": No such file or directory\n"},
      {{"-j", "0", "-o", "out.gz"}, 2, "tarvex-mpi: invalid number of threads: '0' (1 to 1024)\n"},
  };
  for (const Case& c : cases) {
    Ran r = Mpi(work_.path(), {2, c.args});
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err.substr(0, c.said.size()), c.said) << c.args[0];
    EXPECT_EQ(Entries(work_.path()), std::set<std::string>{}) << c.args[0];
  }
  Ran help = Mpi(work_.path(), {2, {"--help"}});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: mpirun [-np N] tarvex-mpi", 0), 0u) << help.out;
}

}  // namespace
}  // namespace tarvex::node
