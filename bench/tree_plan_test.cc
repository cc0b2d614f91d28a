/*
 * Tests that MakePlan builds the tree it promises and that BuildTree puts that tree on disk.
 * Entries counts a plan's entries so they can be checked against the number asked for, and
 * Fingerprint shows whether two plans are the same. Resolve follows a link's target through the
 * plan alone, without touching the disk. The last test builds a plan in a temporary directory and
 * checks it twice: once by walking it with nftw, and once by parsing what the floor_walk tool
 * prints.
 */
#include "bench/tree_plan.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "bench/tree_builder.h"
#include "testing/test_tree.h"

namespace tarvex::bench {
namespace {

int64_t Entries(const TreePlan& plan) {
  // dirs[0] is the top and not an entry, so it is left out. For example, a top with 2
  // subdirectories, 3 files and 1 link gives 2 + 3 + 1 = 6.
  int64_t n = static_cast<int64_t>(plan.dirs.size()) - 1;
  for (const PlannedDir& d : plan.dirs) n += static_cast<int64_t>(d.files.size() + d.links.size());
  return n;
}

TEST(TreePlan, ExactlyTheEntriesAskedFor) {
  // Covers tiny counts, values on either side of 50, 100 and 2000, and large counts.
  for (uint64_t n : {1, 2, 3, 49, 50, 99, 100, 101, 1999, 2000, 12345, 60000}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Entries(MakePlan(n, 1)), static_cast<int64_t>(n));
  }
}

TEST(TreePlan, SameSeedSameTreeOtherSeedOtherTree) {
  EXPECT_EQ(Fingerprint(MakePlan(5000, 3)), Fingerprint(MakePlan(5000, 3)));
  EXPECT_NE(Fingerprint(MakePlan(5000, 3)), Fingerprint(MakePlan(5000, 4)));
  // A single extra entry must also change the fingerprint.
  EXPECT_NE(Fingerprint(MakePlan(5000, 3)), Fingerprint(MakePlan(5001, 3)));
}

TEST(TreePlan, NamesAreValidAndUniqueInTheirDirectory) {
  TreePlan plan = MakePlan(30000, 9);
  for (const PlannedDir& d : plan.dirs) {
    std::set<std::string> seen;
    auto check = [&seen](const std::string& name) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(name.empty());
      EXPECT_LE(name.size(), 255u);
      EXPECT_NE(name, ".");
      EXPECT_NE(name, "..");
      // The two-argument constructor keeps the NUL byte; a plain literal would end at it, and only
      // '/' would be searched for.
      EXPECT_EQ(name.find_first_of(std::string("/\0", 2)), std::string::npos);
      // Subdirectories, files and links share one set, so a file named like a sibling directory
      // also fails here.
      EXPECT_TRUE(seen.insert(name).second) << "twice in one directory";
    };
    for (int s : d.subdirs) check(plan.dirs[s].name);
    for (const PlannedFile& f : d.files) check(f.name);
    for (const PlannedLink& l : d.links) check(l.name);
  }
}

// What the generator promises about the shape of a tree of this size.
TEST(TreePlan, HasTheMixItPromises) {
  TreePlan plan = MakePlan(100000, 1);
  int max_depth = 0;
  size_t most_files = 0;
  bool empty_dir = false, empty_file = false, huge_file = false, odd_name = false;
  for (const PlannedDir& d : plan.dirs) {
    max_depth = std::max(max_depth, d.depth);
    most_files = std::max(most_files, d.files.size());
    // parent >= 0 leaves out the top, which is never an entry.
    empty_dir |= d.parent >= 0 && d.subdirs.empty() && d.files.empty() && d.links.empty();
    for (const PlannedFile& f : d.files) {
      empty_file |= f.size == 0;
      // 100 << 20 is 104857600 bytes.
      huge_file |= f.size > (uint64_t{100} << 20);
      odd_name |= f.name.find_first_of("&<>\"'\\") != std::string::npos;
    }
  }
  EXPECT_GE(max_depth, 30);
  EXPECT_GE(most_files, 1000u);
  EXPECT_TRUE(empty_dir);
  EXPECT_TRUE(empty_file);
  EXPECT_TRUE(huge_file);
  EXPECT_TRUE(odd_name);
}

// Follows a link's target through the plan: the kind of entry it reaches,
// or "none".
std::string Resolve(const TreePlan& plan, int dir, const std::string& target) {
  std::stringstream parts(target);
  std::string part;
  int cur = dir;
  while (std::getline(parts, part, '/')) {
    const PlannedDir& d = plan.dirs[cur];
    if (part == "..") {
      // A ".." at the top stays at the top.
      cur = d.parent < 0 ? cur : d.parent;
      continue;
    }
    if (part == ".") continue;
    bool found = false;
    for (int s : d.subdirs) {
      if (plan.dirs[s].name == part) {
        cur = s;
        found = true;
      }
    }
    if (found) continue;
    for (const PlannedFile& f : d.files) {
      // Characters still unread mean the path goes on past a file, so it reaches nothing.
      if (f.name == part) return parts.rdbuf()->in_avail() ? "none" : "file";
    }
    return "none";
  }
  // Every part was consumed inside directories; an empty target never enters the loop and also
  // counts as "dir".
  return "dir";
}

TEST(TreePlan, LinksReachFilesDirectoriesAndNothing) {
  TreePlan plan = MakePlan(200000, 1);
  std::set<std::string> kinds;
  for (size_t i = 0; i < plan.dirs.size(); ++i) {
    for (const PlannedLink& l : plan.dirs[i].links) {
      kinds.insert(Resolve(plan, static_cast<int>(i), l.target));
    }
  }
  // Every one of the three kinds must occur in a plan this large.
  EXPECT_EQ(kinds, (std::set<std::string>{"dir", "file", "none"}));
}

// The tree on disk, walked by nftw and by floor_walk, is the plan: the same
// entries and the same apparent size; the files take no data blocks.
TEST(BuildTree, DiskHoldsThePlan) {
  node::TempDir tmp;
  TreePlan plan = MakePlan(3000, 5);
  int fd = open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  int64_t bytes = BuildTree(plan, fd);
  close(fd);

  // These are static because nftw takes a plain function pointer, so the lambda cannot capture.
  // They are zeroed before each walk.
  static int64_t walked, walked_bytes, file_blocks;
  walked = walked_bytes = file_blocks = 0;
  auto visit = [](const char*, const struct stat* st, int, struct FTW*) {
    ++walked;
    walked_bytes += st->st_size;
    if (S_ISREG(st->st_mode)) file_blocks += st->st_blocks;
    return 0;
  };
  // FTW_PHYS stats links themselves instead of following them, so each link counts once. 64 is the
  // most directories nftw may hold open at a time.
  ASSERT_EQ(nftw(tmp.path().c_str(), visit, 64, FTW_PHYS), 0);
  // The +1 is the top directory, which nftw visits but the plan does not count.
  EXPECT_EQ(walked, Entries(plan) + 1);
  EXPECT_EQ(walked_bytes, bytes);
  // Files are sparse, so they should hold no data blocks.
  EXPECT_EQ(file_blocks, 0);

  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    std::string cmd = std::string(FLOOR_WALK) + " -q -t " + threads + " '" + tmp.path() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    long long entries = 0, sum = 0;
    double seconds = 0;
    // floor_walk prints the entry count, the byte sum and the elapsed seconds.
    EXPECT_EQ(std::fscanf(p, "%lld %lld %lf", &entries, &sum, &seconds), 3);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(entries, walked);
    EXPECT_EQ(sum, bytes);
  }
}

}  // namespace
}  // namespace tarvex::bench
