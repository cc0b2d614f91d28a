// Times NodeManager::Scan against `du -s` on the same trees, warm cache, in
// one run, and measures the memory that a scanned tree holds.
//
// usage: scan_bench [--rounds N] TREE...
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "node/bench_util.h"
#include "node/manager.h"

namespace {

using tarvex::node::bench::Clock;
using tarvex::node::bench::Median;
using tarvex::node::bench::Seconds;

// Runs `du -s PATH` with its output discarded; the whole process's time.
double TimeDu(const std::string& path) {
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    FILE* null = std::freopen("/dev/null", "w", stdout);
    (void)null;
    std::freopen("/dev/null", "w", stderr);
    execlp("du", "du", "-s", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return Seconds(start, Clock::now());
}

double TimeScan(tarvex::node::NodeManager& m) {
  auto start = Clock::now();
  if (tarvex::Status err = m.Scan(); !err.ok()) {
    std::fprintf(stderr, "scan failed: %s\n", err.Text().c_str());
    std::exit(1);
  }
  return Seconds(start, Clock::now());
}

long ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

// Resident memory held by a scanned tree, per node, measured in a fresh
// process (this program run again with --memory) so that nothing else this
// program did is counted.
double BytesPerEntry(const std::string& path) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 0;
  exe[n] = '\0';
  std::string cmd = std::string("'") + exe + "' --memory '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return 0;
  double per = 0;
  if (std::fscanf(p, "%lf", &per) != 1) per = 0;
  pclose(p);
  return per;
}

int MeasureMemory(const std::string& path) {
  auto m = tarvex::node::NewNodeManager();
  m->SetRootPath(path);
  long before = ResidentBytes();
  (void)m->Scan();
  long after = ResidentBytes();
  std::printf("%.1f\n",
              static_cast<double>(after - before) / static_cast<double>(m->Root().GetCount()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::vector<std::string> trees;
  if (argc == 3 && std::strcmp(argv[1], "--memory") == 0) return MeasureMemory(argv[2]);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else {
      trees.emplace_back(argv[i]);
    }
  }
  if (trees.empty()) {
    std::fprintf(stderr, "usage: scan_bench [--rounds N] TREE...\n");
    return 2;
  }
  std::printf("%-40s %9s %10s %10s %7s %12s\n", "tree", "entries", "scan(s)", "du -s(s)",
              "ratio", "bytes/entry");
  std::fflush(stdout);  // children inherit the buffer
  for (const std::string& tree : trees) {
    auto m = tarvex::node::NewNodeManager();
    if (!m->SetRootPath(tree)) {
      std::fprintf(stderr, "%s: not a directory\n", tree.c_str());
      return 1;
    }
    TimeDu(tree);  // warm the caches
    TimeScan(*m);
    std::vector<double> scans, dus;
    for (int r = 0; r < rounds; ++r) {
      scans.push_back(TimeScan(*m));
      dus.push_back(TimeDu(tree));
    }
    int64_t entries = m->Root().GetCount();
    double scan = Median(scans), du = Median(dus);
    std::printf("%-40s %9lld %10.4f %10.4f %7.3f %12.1f\n", tree.c_str(),
                static_cast<long long>(entries), scan, du, scan / du, BytesPerEntry(tree));
    std::fflush(stdout);
  }
  return 0;
}
