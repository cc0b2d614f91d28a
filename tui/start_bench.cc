// Times the program as a user starts it: on a terminal (a pseudo-terminal
// of 120 x 30) until its browser is drawn, whole processes beside a
// reference run in the same round.
// - Scans: `tarvex DIR`, and 'f' pressed in its browser until it is drawn
//   again, against the bare walk (bench/floor_walk); warm against the walk
//   with 2 threads, cold (the page cache dropped before every command)
//   against the walk's best of 8 and 16 threads. The program's own loading
//   is inside every figure but the status line's: the scan time the browser
//   itself reports is given beside it, so that what surrounds the scan
//   shows.
// - Snapshots: `tarvex -f FILE` of the tree's snapshot against `gzip -d`
//   of it, and its peak memory against the scan's, which holds the same
//   tree.
//
// usage: tui_start_bench --tarvex TARVEX --floor FLOOR_WALK [--rounds N] TREE...
//   Cold figures need the right to drop the page cache (root); without it
//   they are left out.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tui/duration_text.h"

namespace {

namespace bench = tarvex::node::bench;
using bench::Clock;

std::string program;  // the tarvex binary
std::string floor_walk;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "tui_start_bench: %s\n", what.c_str());
  std::exit(1);
}

double Floor(const std::string& tree, int threads) {
  const std::string t = std::to_string(threads);
  return bench::TimeCommand({floor_walk.c_str(), "-q", "-t", t.c_str(), tree.c_str()}, "/dev/null",
                            "/dev/null");
}

// The nanoseconds of a duration as the status line writes it ("1m2.5s",
// "185.956839ms", "3µs"); -1 when the text is not one.
int64_t ParseDuration(const std::string& text) {
  static const struct {
    const char* unit;
    double nanos;
  } kUnits[] = {{"h", 3600e9}, {"ms", 1e6}, {"m", 60e9}, {"s", 1e9}, {"\xC2\xB5s", 1e3}, {"ns", 1}};
  double total = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
    if (end == i) return -1;
    double value = std::strtod(text.substr(i, end - i).c_str(), nullptr);
    bool found = false;
    for (const auto& u : kUnits) {
      if (text.compare(end, std::strlen(u.unit), u.unit) == 0) {
        total += value * u.nanos;
        i = end + std::strlen(u.unit);
        found = true;
        break;
      }
    }
    if (!found) return -1;
  }
  return static_cast<int64_t>(total + 0.5);
}

// One run of the program on a pseudo-terminal.
class Session {
 public:
  explicit Session(const std::vector<std::string>& args) {
    struct winsize size {};
    size.ws_row = 30;
    size.ws_col = 120;
    start_ = Clock::now();
    pid_ = forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ < 0) Die(std::string("forkpty: ") + std::strerror(errno));
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      unsetenv("NO_COLOR");
      std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--no-config")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Session() {
    if (fd_ >= 0) close(fd_);
  }

  // Reads until the browser's status line has been drawn: the seconds from
  // `since` until then, and the scan time that the line gives.
  struct Drawn {
    double seconds;
    double scan_seconds;
  };
  Drawn AwaitBrowser(Clock::time_point since) {
    static const std::string kMark = "Scaning time = ";
    for (;;) {
      size_t at = out_.find(kMark, seen_);
      if (at != std::string::npos) {
        size_t begin = at + kMark.size(), end = begin;
        // The text ends at the first byte that no duration holds.
        while (end < out_.size() && (std::isalnum(static_cast<unsigned char>(out_[end])) ||
                                     out_[end] == '.' || out_[end] == '\xC2' || out_[end] == '\xB5')) {
          ++end;
        }
        if (end < out_.size()) {
          const std::string text = out_.substr(begin, end - begin);
          const int64_t nanos = ParseDuration(text);
          // The parse is checked against the program's own writing.
          if (nanos < 0 || tarvex::tui::DurationText(nanos) != text) Die("scan time \"" + text + "\"");
          seen_ = end;
          return {bench::Seconds(since, Clock::now()), static_cast<double>(nanos) / 1e9};
        }
      }
      if (!ReadSome()) Die("the program ended before its browser was drawn");
    }
  }

  Clock::time_point start() const { return start_; }

  // The program's peak resident memory so far, in megabytes.
  double PeakMb() const {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
    if (f == nullptr) Die("cannot read the program's status");
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
    }
    std::fclose(f);
    if (kb < 0) Die("no VmHWM in the program's status");
    return static_cast<double>(kb) / 1024;
  }

  // Types `keys`; the time it was done.
  Clock::time_point Type(const char* keys) {
    Clock::time_point now = Clock::now();
    if (write(fd_, keys, std::strlen(keys)) < 0) Die(std::string("write: ") + std::strerror(errno));
    return now;
  }

  // Quits and waits for the program: its processor time, in seconds.
  double Quit() {
    Type("q");
    while (ReadSome()) {
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid_, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("the program failed");
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
  }

 private:
  // False at the end of the program's output.
  bool ReadSome() {
    struct pollfd p {fd_, POLLIN, 0};
    if (poll(&p, 1, 120000) <= 0) Die("no output for two minutes");
    char buf[65536];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the program has closed the terminal
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  Clock::time_point start_;
  std::string out_;
  size_t seen_ = 0;
};

struct Figures {
  std::vector<double> startup, status, refresh, cpu, peak_mb;
};

// A start-up until the browser is drawn, then, when `refresh`, 'f' until it
// is drawn again.
void RunOnce(const std::string& tree, bool refresh, Figures* f) {
  Session s({"--", tree});
  Session::Drawn first = s.AwaitBrowser(s.start());
  f->startup.push_back(first.seconds);
  f->status.push_back(first.scan_seconds);
  f->peak_mb.push_back(s.PeakMb());  // the one tree it holds, before 'f' makes another
  if (refresh) f->refresh.push_back(s.AwaitBrowser(s.Type("f")).seconds);
  f->cpu.push_back(s.Quit());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::vector<std::string> trees;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--tarvex" && i + 1 < argc) {
      program = argv[++i];
    } else if (a == "--floor" && i + 1 < argc) {
      floor_walk = argv[++i];
    } else {
      trees.push_back(a);
    }
  }
  if (program.empty() || floor_walk.empty() || trees.empty() || rounds < 1) {
    std::fprintf(stderr, "usage: tui_start_bench --tarvex TARVEX --floor FLOOR_WALK [--rounds N] TREE...\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  using bench::Median;

  std::printf("warm, medians of %d rounds; whole processes; floor = the bare walk, 2 threads\n", rounds);
  std::printf("%-36s %7s %8s %6s %8s %6s %8s %6s %7s\n", "tree", "floor", "start-up", "/floor", "status",
              "/floor", "'f'", "/floor", "cpu(s)");
  std::vector<double> scan_peaks;
  for (const std::string& tree : trees) {
    Figures f;
    std::vector<double> floor2;
    RunOnce(tree, false, &f);  // the cache warmed, and nothing kept
    f = Figures();
    for (int r = 0; r < rounds; ++r) {
      floor2.push_back(Floor(tree, 2));
      RunOnce(tree, true, &f);
    }
    const double fl = Median(floor2);
    std::printf("%-36s %7.4f %8.4f %6.3f %8.4f %6.3f %8.4f %6.3f %7.3f\n", tree.c_str(), fl,
                Median(f.startup), Median(f.startup) / fl, Median(f.status), Median(f.status) / fl,
                Median(f.refresh), Median(f.refresh) / fl, Median(f.cpu));
    std::fflush(stdout);
    scan_peaks.push_back(Median(f.peak_mb));
  }

  std::printf("\nsnapshots, warm, medians of %d rounds: tarvex -f FILE until the browser is drawn, against\n"
              "gzip -d FILE; the peak memory of the process once its browser is drawn, against the scan's\n",
              rounds);
  std::printf("%-36s %7s %7s %6s %8s %8s %7s\n", "tree", "gzip-d", "-f", "/gzip", "scan(MB)", "-f(MB)",
              "+MB");
  for (size_t t = 0; t < trees.size(); ++t) {
    char file[] = "/tmp/tui_start_bench.XXXXXX";
    int fd = mkstemp(file);
    if (fd < 0) Die(std::string("mkstemp: ") + std::strerror(errno));
    close(fd);
    bench::TimeCommand({program.c_str(), "--no-config", "-o", file, "--", trees[t].c_str()}, "/dev/null",
                       "/dev/null");
    std::vector<double> gunzip, load, peak;
    for (int r = 0; r < rounds; ++r) {
      gunzip.push_back(bench::TimeCommand({"gzip", "-dc", file}, "/dev/null", "/dev/null"));
      Session s({"-f", file});
      load.push_back(s.AwaitBrowser(s.start()).seconds);
      peak.push_back(s.PeakMb());
      s.Quit();
    }
    unlink(file);
    const double g = Median(gunzip), l = Median(load), p = Median(peak);
    std::printf("%-36s %7.4f %7.4f %6.3f %8.1f %8.1f %7.1f\n", trees[t].c_str(), g, l, l / g, scan_peaks[t], p,
                p - scan_peaks[t]);
    std::fflush(stdout);
  }

  if (!bench::DropCaches()) {
    std::printf("\ncold: left out (the page cache can be dropped only by root)\n");
    return 0;
  }
  std::printf("\ncold, the page cache dropped before every command, medians of %d rounds;\n", rounds);
  std::printf("start-up includes loading the program; best = the walk's better median of 8 and 16 threads\n");
  std::printf("%-36s %7s %7s %8s %6s %8s %6s\n", "tree", "floor8", "floor16", "start-up", "/best",
              "status", "/best");
  for (const std::string& tree : trees) {
    Figures f;
    std::vector<double> f8, f16;
    for (int r = 0; r < rounds; ++r) {
      bench::DropCaches();
      f8.push_back(Floor(tree, 8));
      bench::DropCaches();
      f16.push_back(Floor(tree, 16));
      bench::DropCaches();
      RunOnce(tree, false, &f);
    }
    const double best = std::min(Median(f8), Median(f16));
    std::printf("%-36s %7.4f %7.4f %8.4f %6.3f %8.4f %6.3f\n", tree.c_str(), Median(f8), Median(f16),
                Median(f.startup), Median(f.startup) / best, Median(f.status), Median(f.status) / best);
    std::fflush(stdout);
  }
  return 0;
}
