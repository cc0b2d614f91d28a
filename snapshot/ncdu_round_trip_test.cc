// The export format both ways against the real ncdu: what it writes, this
// program reads as it scans; what this program writes, ncdu reads and
// writes back unchanged.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <string>

#include "manager/manager.h"
#include "testing/test_tree.h"

namespace tarvex::node {
namespace {

// Runs a shell command line; its exit status.
int Shell(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// A small tree with every kind of entry the format tells apart: files with
// data and sparse ones, a file with three names in three directories, an
// empty directory, a symbolic link, a FIFO, and names that need care.
class NcduRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Shell("command -v ncdu >/dev/null"), 0) << "ncdu is a test dependency (scripts/install-deps)";
    char real[PATH_MAX];
    ASSERT_NE(realpath(tmp.path().c_str(), real), nullptr);
    dir = std::string(real) + "/tree";  // as ncdu names the top
    tmp.Dir("tree/sub/deeper");
    tmp.Dir("tree/other");
    tmp.Dir("tree/empty");
    WriteFile(dir + "/a", "hello\n");
    ASSERT_EQ(link((dir + "/a").c_str(), (dir + "/sub/a2").c_str()), 0);
    ASSERT_EQ(link((dir + "/a").c_str(), (dir + "/other/a3").c_str()), 0);
    WriteFile(dir + "/sub/big", std::string(50000, 'x'));
    WriteFile(dir + "/sub/deeper/small", "1234567");
    tmp.File("tree/sparse", int64_t{1} << 30);
    tmp.Symlink("a", "tree/lnk");
    tmp.Fifo("tree/fifo");
    for (const char* name : {"q\"uote\\", "ctl\x01\x7f", "bad\xffname", "\xc3\xa9t\xc3\xa9", "a b",
                             "c1\xc2\x9b"}) {
      WriteFile(dir + "/other/" + name, "z");
    }
    // Times of their own, so that a directory's newest is not its own.
    ASSERT_EQ(Shell("touch -d @1600000000 " + Quoted(dir + "/sub/deeper/small") + " && touch -d @1500000000 " +
                    Quoted(dir + "/sub/deeper") + " && touch -h -d @1700000000 " + Quoted(dir + "/lnk") + " " +
                    Quoted(dir + "/empty")),
              0);
    ASSERT_TRUE(scanned->SetRootPath(dir));
    ASSERT_TRUE(scanned->Scan().ok());
  }

  // The figures of every node, kind, size, count and disk usage.
  static std::map<std::string, std::string> Figures(const NodeManager& m) {
    std::map<std::string, std::string> out = Describe(m.Root());
    for (const auto& [path, disk] : DiskUsages(m.Root())) out[path] += " " + std::to_string(disk);
    return out;
  }

  // The totals of an export, summed from its text alone: every entry's
  // apparent size, its disk space with each inode once, the entries; and
  // each entry's name with its own modification time, where it has one.
  struct Totals {
    int64_t asize = 0, dsize = 0, entries = 0;
    std::multiset<std::string> mtimes;
    bool operator==(const Totals&) const = default;
    friend void PrintTo(const Totals& t, std::ostream* os) {
      *os << "asize " << t.asize << ", dsize " << t.dsize << ", entries " << t.entries << ", mtimes";
      for (const std::string& m : t.mtimes) *os << " [" << m << "]";
    }
  };
  static Totals Sum(const std::string& text) {
    Totals t;
    std::set<std::string> inodes;
    static const std::regex entry(R"(\{"name":"(?:[^"\\]|\\.)*"[^{}]*\})");
    static const std::regex asize(R"("asize":(\d+))"), dsize(R"("dsize":(\d+))"), ino(R"("ino":(\d+))"),
        name(R"("name":("(?:[^"\\]|\\.)*"))"), mtime(R"("mtime":(\d+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it) {
      const std::string e = it->str();
      std::smatch m;
      ++t.entries;
      if (std::regex_search(e, m, asize)) t.asize += std::stoll(m[1]);
      const bool first = !std::regex_search(e, m, ino) || inodes.insert(m[1]).second;
      if (first && std::regex_search(e, m, dsize)) t.dsize += std::stoll(m[1]);
      if (std::regex_search(e, m, mtime)) {
        const std::string when = m[1];
        if (std::regex_search(e, m, name)) t.mtimes.insert(m[1].str() + " " + when);
      }
    }
    return t;
  }

  TempDir tmp;
  std::string dir;
  std::unique_ptr<NodeManager> scanned = NewNodeManager();
};

TEST_F(NcduRoundTrip, NcduExportLoadsAsTheScanOfTheSameTree) {
  const std::string plain = tmp.path() + "/ncdu.json";
  ASSERT_EQ(Shell("ncdu --ignore-config -0 -o " + Quoted(plain) + " " + Quoted(dir)), 0);
  const std::string gz = tmp.path() + "/ncdu.json.gz";
  WriteFile(gz, Gzip(ReadFile(plain)));
  // -e: extended, with each entry's modification time.
  const std::string extended = tmp.path() + "/ncdu-e.json";
  ASSERT_EQ(Shell("ncdu --ignore-config -0 -e -o " + Quoted(extended) + " " + Quoted(dir)), 0);
  for (const std::string& file : {plain, gz, extended}) {
    auto loaded = NewNodeManager();
    ASSERT_TRUE(loaded->LoadFromPath(file).ok()) << file;
    EXPECT_EQ(Figures(*loaded), Figures(*scanned)) << file;
    EXPECT_TRUE(loaded->DiskUsageRecorded()) << file;
    EXPECT_TRUE(loaded->FromSnapshot()) << file;
    EXPECT_EQ(loaded->HasMtimes(), file == extended) << file;
    if (file == extended) {
      EXPECT_EQ(Mtimes(loaded->Root()), Mtimes(scanned->Root()));
    }
  }
  // The figures are not all zero by chance: the hard links count once.
  EXPECT_EQ(scanned->Root().GetDiskUsage(), Du(dir));
}

TEST_F(NcduRoundTrip, ExportReadByNcduGivesItsOwnExportBack) {
  const std::string mine = tmp.path() + "/tarvex.json";
  NcduExportInfo info;
  info.progver = "test";
  ASSERT_TRUE(scanned->ExportNcdu(mine, info).ok());
  const std::string again = tmp.path() + "/again.json";
  // -e keeps the modification times that the export carries.
  ASSERT_EQ(Shell("ncdu --ignore-config -0 -e -f " + Quoted(mine) + " -o " + Quoted(again)), 0);
  const std::string own = tmp.path() + "/own.json";
  ASSERT_EQ(Shell("ncdu --ignore-config -0 -e -o " + Quoted(own) + " " + Quoted(dir)), 0);
  // The same entries with the same figures and each its own time, as
  // ncdu totals them.
  const Totals totals = Sum(ReadFile(again));
  EXPECT_EQ(totals, Sum(ReadFile(own)));
  EXPECT_TRUE(totals.mtimes.count("\"deeper\" 1500000000")) << ReadFile(again);
  EXPECT_EQ(totals.entries, scanned->Root().GetCount());
  EXPECT_EQ(totals.dsize, scanned->Root().GetDiskUsage());
  // And read back here, the tree as it was scanned.
  auto loaded = NewNodeManager();
  ASSERT_TRUE(loaded->LoadFromPath(again).ok());
  EXPECT_EQ(Figures(*loaded), Figures(*scanned));
  ASSERT_TRUE(scanned->HasMtimes());
  EXPECT_EQ(Mtimes(loaded->Root()), Mtimes(scanned->Root()));
}

}  // namespace
}  // namespace tarvex::node
