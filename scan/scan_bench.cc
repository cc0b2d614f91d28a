// Times NodeManager::Scan against `du -s` and against a bare walk that
// builds nothing (bench/floor_walk), on the same trees in one run, warm and
// with the page cache dropped; the cost of watching a scan's progress; and
// the memory that a scanned tree holds, and holds after refreshes.
//
// usage: scan_bench [--rounds N] [--floor FLOOR_WALK] TREE...
//   Cold figures need the right to drop the page cache (root); without it
//   they are left out.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "manager/manager.h"
#include "scan/scan_control.h"

namespace {

using tarvex::Status;
using tarvex::node::bench::DropCaches;
using tarvex::node::bench::Median;
using tarvex::node::bench::StatusBytes;
using tarvex::node::bench::TimeCommand;

std::string self_exe;
std::string floor_walk;

// Each timed command reads nothing and writes its output nowhere; one that
// fails ends the benchmark rather than give a time.
double TimeDu(const std::string& path) {
  return TimeCommand({"du", "-s", path.c_str()}, "/dev/null", "/dev/null");
}
double TimeFloor(const std::string& path, int threads) {
  const std::string t = std::to_string(threads);
  return TimeCommand({floor_walk.c_str(), "-q", "-t", t.c_str(), path.c_str()}, "/dev/null",
                     "/dev/null");
}

// A scan in a fresh process, as a user starts one: `watched` polls its
// figures ten times a second, as the progress screen does.
double TimeScan(const std::string& path, bool watched) {
  return TimeCommand({self_exe.c_str(), watched ? "--scan-watched" : "--scan", path.c_str()},
                     "/dev/null", "/dev/null");
}

int ScanOnce(const std::string& path, bool watched) {
  auto m = tarvex::node::NewNodeManager();
  m->SetRootPath(path);
  tarvex::node::ScanControl control;
  // The watcher sleeps on a condition, so that the scan's end wakes it
  // at once: a plain sleep would add its remainder to the watched time.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watcher;
  if (watched) {
    watcher = std::thread([&] {
      int64_t seen = 0;
      std::unique_lock<std::mutex> lock(mu);
      while (!cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
        seen += control.Entries() + control.Bytes() + static_cast<int64_t>(control.ListingPath().size());
      }
      if (seen < 0) std::abort();  // keeps the reads
    });
  }
  Status st = m->Scan(watched ? &control : nullptr);
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  cv.notify_one();
  if (watcher.joinable()) watcher.join();
  return st.ok() ? 0 : 1;
}

// Memory figures measured in a fresh process (this program run again), so
// that nothing else this program did is counted.
std::string Measure(const char* what, const std::string& path) {
  std::string cmd = "'" + self_exe + "' " + what + " '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "?";
  char buf[64] = "?";
  if (std::fscanf(p, "%63s", buf) != 1) std::strcpy(buf, "?");
  pclose(p);
  return buf;
}

// Resident memory that a scanned tree holds, per entry.
int MeasureMemory(const std::string& path) {
  auto m = tarvex::node::NewNodeManager();
  m->SetRootPath(path);
  long before = StatusBytes("VmRSS");
  if (!m->Scan().ok()) return 1;
  long after = StatusBytes("VmRSS");
  std::printf("%.1f\n", static_cast<double>(after - before) / static_cast<double>(m->Root().GetCount()));
  return 0;
}

// Resident memory after 25 refreshes of the largest directory below the
// top, against before the first.
int MeasureRefreshes(const std::string& path) {
  auto m = tarvex::node::NewNodeManager();
  m->SetRootPath(path);
  if (!m->Scan().ok()) return 1;
  auto kids = m->GetChildrenWithSorted();
  for (const auto& k : kids) {
    if (k.GetType() == tarvex::node::NodeDir) {
      if (!m->GoIn(k.GetPath()).ok()) return 1;
      break;
    }
  }
  long before = StatusBytes("VmRSS");
  for (int i = 0; i < 25; ++i) {
    if (!m->Refresh().ok()) return 1;
  }
  long after = StatusBytes("VmRSS");
  std::printf("%.3f\n", static_cast<double>(after) / static_cast<double>(before));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 1;
  exe[n] = '\0';
  self_exe = exe;
  if (argc == 3) {
    if (std::strcmp(argv[1], "--memory") == 0) return MeasureMemory(argv[2]);
    if (std::strcmp(argv[1], "--refreshes") == 0) return MeasureRefreshes(argv[2]);
    if (std::strcmp(argv[1], "--scan") == 0) return ScanOnce(argv[2], false);
    if (std::strcmp(argv[1], "--scan-watched") == 0) return ScanOnce(argv[2], true);
  }
  int rounds = 7;
  std::vector<std::string> trees;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--floor") == 0 && i + 1 < argc) {
      floor_walk = argv[++i];
    } else {
      trees.emplace_back(argv[i]);
    }
  }
  if (trees.empty() || floor_walk.empty()) {
    std::fprintf(stderr, "usage: scan_bench [--rounds N] --floor FLOOR_WALK TREE...\n");
    return 2;
  }

  std::printf("warm, medians of %d rounds; a scan is a whole process, as a user starts it\n", rounds);
  std::printf("%-40s %9s %8s %8s %8s %7s %7s %8s %8s\n", "tree", "entries", "scan(s)", "du -s(s)",
              "floor2", "/du", "/floor2", "bytes/e", "refresh");
  std::fflush(stdout);  // children inherit the buffer
  for (const std::string& tree : trees) {
    auto m = tarvex::node::NewNodeManager();
    if (!m->SetRootPath(tree) || !m->Scan().ok()) {
      std::fprintf(stderr, "%s: not a directory\n", tree.c_str());
      return 1;
    }
    TimeDu(tree);  // warm the caches
    std::vector<double> scans, dus, floors;
    for (int r = 0; r < rounds; ++r) {
      scans.push_back(TimeScan(tree, false));
      dus.push_back(TimeDu(tree));
      floors.push_back(TimeFloor(tree, 2));
    }
    double scan = Median(scans), du = Median(dus), fl = Median(floors);
    std::printf("%-40s %9lld %8.4f %8.4f %8.4f %7.3f %7.3f %8s %8s\n", tree.c_str(),
                static_cast<long long>(m->Root().GetCount()), scan, du, fl, scan / du, scan / fl,
                Measure("--memory", tree).c_str(), Measure("--refreshes", tree).c_str());
    std::fflush(stdout);
  }

  std::printf("\nprogress: a scan watched ten times a second against one not watched\n");
  std::printf("%-40s %8s %8s %8s\n", "tree", "plain(s)", "watched", "cost");
  for (const std::string& tree : trees) {
    std::vector<double> plain, watched;
    for (int r = 0; r < rounds; ++r) {
      plain.push_back(TimeScan(tree, false));
      watched.push_back(TimeScan(tree, true));
    }
    double p = Median(plain), w = Median(watched);
    std::printf("%-40s %8.4f %8.4f %7.1f%%\n", tree.c_str(), p, w, (w / p - 1) * 100);
    std::fflush(stdout);
  }

  if (!DropCaches()) {
    std::printf("\ncold: left out (the page cache can be dropped only by root)\n");
    return 0;
  }
  std::printf("\ncold: the page cache dropped before every run, medians of %d rounds\n", rounds);
  std::printf("%-40s %8s %8s %8s %7s\n", "tree", "scan(s)", "floor8", "floor16", "/best");
  for (const std::string& tree : trees) {
    std::vector<double> scans, f8, f16;
    for (int r = 0; r < rounds; ++r) {
      DropCaches();
      scans.push_back(TimeScan(tree, false));
      DropCaches();
      f8.push_back(TimeFloor(tree, 8));
      DropCaches();
      f16.push_back(TimeFloor(tree, 16));
    }
    double s = Median(scans), a = Median(f8), b = Median(f16);
    std::printf("%-40s %8.4f %8.4f %8.4f %7.3f\n", tree.c_str(), s, a, b, s / std::min(a, b));
    std::fflush(stdout);
  }
  return 0;
}
