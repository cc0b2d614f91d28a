#include "scan/shared_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/scan_options.h"
#include "testing/test_tree.h"
#include "tree/node.h"

// Whether a portion can be given away depends on how far the workers have
// got: a small tree is walked before the test's thread gets a turn on a
// loaded machine. While `held_inode` names a directory, listings of every
// other one wait until the test has taken a portion (or ten seconds have
// passed, so that a fault fails the test instead of hanging it): the top is
// listed, its children wait to be examined, and some are always there to
// give.
namespace {
std::atomic<ino_t> held_inode{0};
std::atomic<bool> given{false};
}  // namespace

extern "C" ssize_t getdents64(int fd, void* buffer, size_t bytes) {
  struct stat st;
  const ino_t top = held_inode.load();
  if (top != 0 && fstat(fd, &st) == 0 && st.st_ino != top) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!given.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return syscall(SYS_getdents64, fd, buffer, bytes);
}

namespace tarvex::node {
namespace {

// One process's part of a walk shared by two: its tree, its scan, and the
// holders of the portions it was given, each with the directory it belongs
// to (relative to the top, "" for the top itself).
struct Part {
  Part(const std::string& top, const ScanOptions& options) : scan(&tree, top, options, nullptr) {}
  Tree tree;
  SharedScan scan;
  std::vector<std::pair<NodeId, std::string>> holders;
};

// The path of `node` relative to the top: its names up to a node without
// parent, which is a holder of a portion of the directory `dirs` names, or
// else the top ("").
std::string Relative(const Tree& tree, NodeId node, const std::map<NodeId, std::string>& dirs) {
  std::string path;
  for (; tree.Parent(node) != kNoNode; node = tree.Parent(node)) {
    path = "/" + std::string(tree.Name(node)) + path;
  }
  auto it = dirs.find(node);
  return it == dirs.end() ? path : it->second + path;
}

// Every node that has a parent, by its path relative to the top, as
// "kind size count"; a path met twice is marked.
void Collect(const Tree& tree, NodeId from, const std::map<NodeId, std::string>& dirs,
             std::map<std::string, std::string>* out) {
  std::vector<NodeId> todo = {from};
  while (!todo.empty()) {
    NodeId n = todo.back();
    todo.pop_back();
    for (NodeId c = tree.FirstChild(n); c != kNoNode; c = tree.NextSibling(c)) todo.push_back(c);
    if (tree.Parent(n) == kNoNode) continue;
    std::string& line = (*out)[Relative(tree, n, dirs)];
    if (!line.empty()) line += " twice";
    line += std::to_string(tree.Type(n)) + " " + std::to_string(tree.Size(n)) + " " +
            std::to_string(tree.Count(n));
  }
}

// Two scans walk one tree, and whatever the one gives away on request, the
// other examines below a holder, as two processes of tarvex-mpi do. Once
// each holder's figures are added to the directory its portion came from
// and above, the two together hold every entry once, with the kind and
// figures of an ordinary scan.
TEST(SharedScanTest, PortionsGivenAwayAreExaminedOnceElsewhere) {
  TempDir tmp;
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 24; ++j) {
      tmp.File("d" + std::to_string(i) + "/e" + std::to_string(j) + "/f", i * 100 + j);
      tmp.File("d" + std::to_string(i) + "/g" + std::to_string(j), j);
    }
    tmp.Symlink("..", "d" + std::to_string(i) + "/up");
  }
  Tree plain;
  PathNode root = NewPathNode(plain, tmp.path());
  ASSERT_TRUE(root.FastChanIterScanNode(2).ok());
  std::map<std::string, std::string> want;
  Collect(plain, root.id(), {}, &want);

  ScanOptions options;
  options.threads = 2;
  // The first round holds the walk below the top until a portion has gone;
  // the others run free, giving away whatever timing leaves to give.
  for (int round = 0; round < 4; ++round) {
    Part parts[2] = {{tmp.path(), options}, {tmp.path(), options}};
    const NodeId top = parts[0].tree.NewNode(tmp.path());
    struct Release {
      ~Release() { held_inode.store(0); }
    } release;
    if (round == 0) {
      struct stat st;
      ASSERT_EQ(stat(tmp.path().c_str(), &st), 0);
      given.store(false);
      held_inode.store(st.st_ino);
    }
    bool moved = false;
    parts[0].scan.Start(top);
    parts[1].scan.Start(kNoNode);
    struct Moved {
      Part* from;
      NodeId dir;
      Part* to;
      NodeId holder;
    };
    std::vector<Moved> portions;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!parts[0].scan.Idle() || !parts[1].scan.Idle()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the walk does not end";
      for (int to = 0; to < 2; ++to) {
        Part& thief = parts[to];
        Part& victim = parts[1 - to];
        SharedScan::Portion p;
        if (!(thief.scan.Idle() || thief.scan.Hungry()) || !victim.scan.Give(3, &p)) continue;
        ASSERT_FALSE(p.children.empty());
        ASSERT_LE(p.children.size(), 3u);
        std::map<NodeId, std::string> dirs;
        for (auto& [holder, dir] : victim.holders) dirs[holder] = dir;
        const std::string dir = Relative(victim.tree, p.dir, dirs);
        const NodeId holder = thief.tree.NewNode(dir);
        thief.tree.NewChildren(holder, kNoNode, p.children.size(),
                               [&](size_t i) { return victim.tree.Name(p.children[i]); });
        thief.holders.emplace_back(holder, dir);
        portions.push_back({&victim, p.dir, &thief, holder});
        const int fd = open((tmp.path() + dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        thief.scan.Add(holder, fd);
        moved = true;
        given.store(true);
      }
    }
    if (round == 0) {
      EXPECT_TRUE(moved) << "no portion was given away";
    }
    for (Part& part : parts) ASSERT_TRUE(part.scan.Finish().ok());
    // A portion given from below a holder came after that holder: the
    // latest first, each holder's figures are complete when they are added.
    for (auto it = portions.rbegin(); it != portions.rend(); ++it) {
      it->from->tree.AddUp(it->dir, it->to->tree.GetFigures(it->holder));
    }
    std::map<std::string, std::string> got;
    for (Part& part : parts) {
      std::map<NodeId, std::string> dirs(part.holders.begin(), part.holders.end());
      for (auto& [holder, dir] : part.holders) Collect(part.tree, holder, dirs, &got);
    }
    Collect(parts[0].tree, top, {}, &got);
    for (auto& [path, line] : want) {
      EXPECT_EQ(got[path], line) << path << ", round " << round;
    }
    EXPECT_EQ(got.size(), want.size()) << "round " << round;
    EXPECT_EQ(parts[0].tree.Count(top), root.GetCount()) << "round " << round;
    EXPECT_EQ(parts[0].tree.Size(top), root.GetSize()) << "round " << round;
  }
}

}  // namespace
}  // namespace tarvex::node
