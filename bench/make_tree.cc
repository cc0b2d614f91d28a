// make_tree: builds the synthetic tree the benchmarks scan, the same on every
// machine for the same entry count and seed.
//
// usage: make_tree [--entries N] [--seed S] [--force] [--dry-run] DEST
//        make_tree --version
//
// Exactly N entries (default 500000) go below DEST, which is not counted:
// about 9 % directories, a few symbolic links, the rest regular files. Most
// entries sit at depth 3 to 10, a few chains of single directories reach
// depth 30, fan-out is heavy-tailed (three directories hold thousands of
// files), some files and directories are empty, names mix words, numbers,
// extensions, non-ASCII UTF-8, spaces and & < > " ' \. Symbolic links point
// to files, to directories, to ancestors and to nothing. File sizes are
// log-normal around 4 KiB with a tail up to 64 GiB, made with ftruncate, so
// the tree takes almost no disk space.
//
// DEST must not exist or be empty; --force deletes it first. --dry-run only
// plans the tree and prints its fingerprint, which changes whenever the tree
// would; at the end of a build it prints the counts and the total apparent
// size (the sum of lstat st_size of every entry and of DEST).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench/tree_builder.h"
#include "bench/tree_plan.h"

namespace {

using tarvex::bench::PlannedDir;
using tarvex::bench::TreePlan;

// Raise it whenever the same entry count and seed give another tree.
constexpr int kVersion = 1;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "make_tree: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// Deletes everything inside the open directory FD, one descriptor per level:
// std::filesystem::remove_all takes several times longer on a big tree.
void RemoveInside(int fd) {
  std::vector<std::pair<std::string, bool>> names;  // name, is a directory
  DIR* dir = fdopendir(dup(fd));
  if (dir == nullptr) Fail("list");
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    names.emplace_back(std::move(name), is_dir);
  }
  closedir(dir);
  for (const auto& [name, is_dir] : names) {
    if (is_dir) {
      int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) Fail("open " + name);
      RemoveInside(sub);
      close(sub);
    }
    if (unlinkat(fd, name.c_str(), is_dir ? AT_REMOVEDIR : 0) != 0) Fail("delete " + name);
  }
}

// Makes DEST an empty directory, emptying it only when asked to and never
// for the obviously wrong targets.
void PrepareDest(const std::string& dest, bool force) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::file_status st = fs::symlink_status(dest, ec);
  if (!fs::exists(st)) {
    fs::create_directories(dest, ec);
    if (ec) {
      std::fprintf(stderr, "make_tree: cannot make %s: %s\n", dest.c_str(), ec.message().c_str());
      std::exit(1);
    }
    return;
  }
  if (!fs::is_directory(st)) {
    std::fprintf(stderr, "make_tree: %s exists and is not a directory\n", dest.c_str());
    std::exit(1);
  }
  if (fs::is_empty(dest, ec)) return;
  if (!force) {
    std::fprintf(stderr, "make_tree: %s is not empty (--force deletes it first)\n", dest.c_str());
    std::exit(1);
  }
  fs::path real = fs::canonical(dest, ec);
  // "/" and "/home" are never what was meant.
  if (ec || std::distance(real.begin(), real.end()) < 3) {
    std::fprintf(stderr, "make_tree: refusing to delete %s\n", dest.c_str());
    std::exit(1);
  }
  int fd = open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) Fail("open " + dest);
  RemoveInside(fd);
  close(fd);
}

// Counts and shape of the plan, printed after a build.
void PrintShape(const TreePlan& plan) {
  int64_t dirs = 0, empty_dirs = 0, files = 0, empty_files = 0, links = 0;
  int64_t name_bytes = 0, mid_depth = 0, max_depth = 0;
  uint64_t largest_file = 0, file_bytes = 0;
  std::map<int, int64_t> per_depth;
  std::vector<int64_t> fanout;
  for (const PlannedDir& d : plan.dirs) {
    if (d.parent >= 0) {
      ++dirs;
      name_bytes += static_cast<int64_t>(d.name.size());
      ++per_depth[d.depth];
      if (d.subdirs.empty() && d.files.empty() && d.links.empty()) ++empty_dirs;
    }
    for (const auto& f : d.files) {
      name_bytes += static_cast<int64_t>(f.name.size());
      if (f.size == 0) ++empty_files;
      largest_file = std::max(largest_file, f.size);
      file_bytes += f.size;
    }
    for (const auto& l : d.links) name_bytes += static_cast<int64_t>(l.name.size());
    files += static_cast<int64_t>(d.files.size());
    links += static_cast<int64_t>(d.links.size());
    int64_t inside = static_cast<int64_t>(d.files.size() + d.links.size());
    if (inside > 0) per_depth[d.depth + 1] += inside;
    fanout.push_back(inside + static_cast<int64_t>(d.subdirs.size()));
  }
  int64_t entries = dirs + files + links;
  for (auto [depth, n] : per_depth) {
    if (depth >= 3 && depth <= 10) mid_depth += n;
    if (depth > max_depth) max_depth = depth;
  }
  std::sort(fanout.rbegin(), fanout.rend());
  std::printf("%lld entries: %lld dirs (%lld empty), %lld files (%lld empty), %lld symlinks\n",
              static_cast<long long>(entries), static_cast<long long>(dirs),
              static_cast<long long>(empty_dirs), static_cast<long long>(files),
              static_cast<long long>(empty_files), static_cast<long long>(links));
  std::printf("average name %.1f bytes; depth up to %lld, %.1f %% of entries at depth 3..10; "
              "largest directories %lld %lld %lld %lld %lld entries\n",
              entries ? static_cast<double>(name_bytes) / static_cast<double>(entries) : 0.0,
              static_cast<long long>(max_depth),
              entries ? 100.0 * static_cast<double>(mid_depth) / static_cast<double>(entries) : 0.0,
              static_cast<long long>(fanout.size() > 0 ? fanout[0] : 0),
              static_cast<long long>(fanout.size() > 1 ? fanout[1] : 0),
              static_cast<long long>(fanout.size() > 2 ? fanout[2] : 0),
              static_cast<long long>(fanout.size() > 3 ? fanout[3] : 0),
              static_cast<long long>(fanout.size() > 4 ? fanout[4] : 0));
  std::printf("files %.2f GiB, the largest %.2f GiB\n", static_cast<double>(file_bytes) / (1 << 30),
              static_cast<double>(largest_file) / (1 << 30));
  std::printf("entries per depth:");
  for (auto [depth, n] : per_depth) std::printf(" %d:%lld", depth, static_cast<long long>(n));
  std::printf("\n");
}

int Usage() {
  std::fprintf(stderr,
               "usage: make_tree [--entries N] [--seed S] [--force] [--dry-run] DEST\n"
               "       make_tree --version\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t entries = 500000, seed = 1;
  bool force = false, dry_run = false;
  std::string dest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--entries" || a == "--seed") && i + 1 < argc) {
      const char* text = argv[++i];
      uint64_t& value = a == "--entries" ? entries : seed;
      auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
      if (ec != std::errc() || *end != '\0') return Usage();
    } else if (a == "--force") {
      force = true;
    } else if (a == "--dry-run") {
      dry_run = true;
    } else if (a == "--version") {
      std::printf("make_tree %d\n", kVersion);
      return 0;
    } else if (!a.empty() && a[0] != '-' && dest.empty()) {
      dest = a;
    } else {
      return Usage();
    }
  }
  if (entries < 1 || (dest.empty() && !dry_run)) return Usage();

  auto t0 = std::chrono::steady_clock::now();
  TreePlan plan = tarvex::bench::MakePlan(entries, seed);
  auto t1 = std::chrono::steady_clock::now();
  if (dry_run) {
    std::printf("make_tree %d entries %llu seed %llu plan %016llx\n", kVersion,
                static_cast<unsigned long long>(entries), static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(tarvex::bench::Fingerprint(plan)));
    PrintShape(plan);
    return 0;
  }

  PrepareDest(dest, force);
  auto t2 = std::chrono::steady_clock::now();
  int fd = open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("open " + dest);
  int64_t bytes = 0;
  try {
    bytes = tarvex::bench::BuildTree(plan, fd);
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "make_tree: %s\n", e.what());
    return 1;
  }
  close(fd);
  auto t3 = std::chrono::steady_clock::now();
  auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };

  PrintShape(plan);
  std::printf("total apparent size %lld bytes (%.2f GiB), DEST included\n",
              static_cast<long long>(bytes), static_cast<double>(bytes) / (1 << 30));
  std::printf("planned in %.1f s, cleared DEST in %.1f s, built in %.1f s\n", secs(t0, t1),
              secs(t1, t2), secs(t2, t3));
  return 0;
}
