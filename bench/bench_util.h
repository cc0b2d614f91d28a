// Small helpers shared by the benchmark programs.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "manager/manager.h"
#include "utils/status.h"

namespace tarvex::node::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Processor time of the calling thread, in seconds: a busy machine disturbs
// it less than the wall clock.
inline double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  if (n == 0) return 0;
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A "Vm...:" line of /proc/self/status, in bytes.
inline long StatusBytes(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, key, n) == 0) kb = std::atol(line + n + 1);
  }
  std::fclose(f);
  return kb * 1024;
}

// The peak resident memory that `op` adds, measured in a child process whose
// high-water mark is reset first, so nothing else this program did counts.
inline double PeakMegabytes(const std::function<void()>& op) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);  // resets VmHWM to the current resident size
      std::fclose(f);
    }
    long base = StatusBytes("VmRSS");
    op();
    double mb = static_cast<double>(StatusBytes("VmHWM") - base) / (1 << 20);
    if (write(fds[1], &mb, sizeof mb) != sizeof mb) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double mb = 0;
  if (read(fds[0], &mb, sizeof mb) != sizeof mb) mb = 0;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return mb;
}

// Runs `argv` with standard input from `in` and standard output to `out`
// and waits for it: the whole process's wall time and its peak resident
// memory in megabytes. Ends the program when the command fails.
struct CommandRun {
  double seconds;
  double peak_mb;
};
inline CommandRun RunCommand(const std::vector<const char*>& argv, const std::string& in,
                             const std::string& out) {
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int ifd = open(in.c_str(), O_RDONLY);
    int ofd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (ifd < 0 || ofd < 0) _exit(127);
    dup2(ifd, 0);
    dup2(ofd, 1);
    std::vector<char*> args;
    for (const char* a : argv) args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  double t = Seconds(start, Clock::now());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return {t, static_cast<double>(usage.ru_maxrss) / 1024};
}

// The same, its time alone.
inline double TimeCommand(const std::vector<const char*>& argv, const std::string& in,
                          const std::string& out) {
  return RunCommand(argv, in, out).seconds;
}

// Empties the page cache, for figures of a cold start; false without the
// right to (root's).
inline bool DropCaches() {
  sync();
  FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
  if (f == nullptr) return false;
  bool ok = std::fputs("3\n", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// Ends the program when `st` is a failure of `what`.
inline void Check(const Status& st, const char* what) {
  if (!st.ok()) {
    std::fprintf(stderr, "%s failed: %s\n", what, st.Text().c_str());
    std::exit(1);
  }
}

// "[--rounds N] [TREE...]": the rounds, and the last tree (/usr when none)
// scanned into `manager`.
inline int ScannedTree(int argc, char** argv, NodeManager* manager, std::string* tree) {
  int rounds = 7;
  *tree = "/usr";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else {
      *tree = argv[i];
    }
  }
  if (!manager->SetRootPath(*tree)) {
    std::fprintf(stderr, "%s: not a directory\n", tree->c_str());
    std::exit(1);
  }
  Check(manager->Scan(), "scan");
  return rounds;
}

}  // namespace tarvex::node::bench
