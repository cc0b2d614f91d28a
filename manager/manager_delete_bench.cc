// The delete of a directory of many files, as the interface runs it (the
// manager's Delete on a thread of its own, its progress read ten times a
// second), against `rm -rf` of the same tree, made anew for each; and how
// soon a stop takes effect.
//
//   manager_delete_bench [--files N] [--rounds R] SCRATCH
//
// SCRATCH is a directory on the file system to measure; the trees are made
// and removed inside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "manager/manager.h"

namespace tarvex::node::bench {
namespace {

// `dir` holding `files` empty files, and in the page cache.
void MakeTree(const std::string& dir, int files) {
  if (mkdir(dir.c_str(), 0755) != 0) {
    std::perror(dir.c_str());
    std::exit(1);
  }
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < files; ++i) {
    const std::string name = "file-" + std::to_string(i);
    const int f = openat(fd, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (f < 0) {
      std::perror(name.c_str());
      std::exit(1);
    }
    close(f);
  }
  close(fd);
}

// What the progress screen sees of a delete: the figures it read at each
// tenth of a second, and whether they had moved.
struct Watched {
  double seconds = 0;
  int reads = 0;
  int moved = 0;  // reads that found more entries gone than the one before
};

// Deletes `dir` through a manager scanned over its parent, with the
// progress read every 100 ms as the interface does; stopped after
// `stop_after` seconds when that is not negative. Returns the time from the
// start (or from the stop) to Delete's return.
Watched DeleteThroughManager(const std::string& scratch, const std::string& dir,
                             double stop_after, int64_t* after_stop) {
  NodeManager m;
  if (!m.SetRootPath(scratch)) std::exit(1);
  Check(m.Scan(), "scan");
  const PathNode entry = m.Root().GetChild(dir);
  if (!entry) {
    std::fprintf(stderr, "%s not scanned\n", dir.c_str());
    std::exit(1);
  }
  RemoveControl control;
  std::atomic<bool> done{false};
  Status st;
  const auto start = Clock::now();
  std::thread worker([&] {
    st = m.Delete({entry}, Disposal::kDelete, &control);
    done = true;
  });
  Watched w;
  int64_t last = 0;
  Clock::time_point stopped_at = start;
  int64_t at_stop = 0;
  while (!done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t now = control.Removed();
    (void)control.CurrentPath();
    ++w.reads;
    if (now > last) ++w.moved;
    last = now;
    if (stop_after >= 0 && stopped_at == start && Seconds(start, Clock::now()) >= stop_after) {
      at_stop = control.Removed();
      control.Stop();
      stopped_at = Clock::now();
    }
  }
  worker.join();
  const auto end = Clock::now();
  if (stop_after >= 0) {
    if (stopped_at == start) {
      std::fprintf(stderr, "the delete ended before it could be stopped\n");
      std::exit(1);
    }
    *after_stop = control.Removed() - at_stop;
    w.seconds = Seconds(stopped_at, end);
  } else {
    Check(st, "delete");
    w.seconds = Seconds(start, end);
  }
  return w;
}

}  // namespace
}  // namespace tarvex::node::bench

int main(int argc, char** argv) {
  using namespace tarvex::node::bench;
  int files = 200000;
  int rounds = 3;
  std::string scratch;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) {
      files = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else {
      scratch = argv[i];
    }
  }
  if (scratch.empty()) {
    std::fprintf(stderr, "usage: manager_delete_bench [--files N] [--rounds R] SCRATCH\n");
    return 2;
  }
  const std::string dir = scratch + "/many";
  std::vector<double> ours;
  std::vector<double> rm;
  int reads = 0;
  int moved = 0;
  for (int r = 0; r < rounds; ++r) {
    // In turns, so that neither always follows the other.
    for (int turn = 0; turn < 2; ++turn) {
      MakeTree(dir, files);
      if ((turn + r) % 2 == 0) {
        rm.push_back(TimeCommand({"rm", "-rf", dir.c_str()}, "/dev/null", "/dev/null"));
      } else {
        int64_t ignored = 0;
        const Watched w = DeleteThroughManager(scratch, dir, -1, &ignored);
        ours.push_back(w.seconds);
        reads += w.reads;
        moved += w.moved;
      }
    }
  }
  std::printf("delete of %d files: tarvex %.3f s, rm -rf %.3f s (medians of %d), ratio %.2f\n",
              files, Median(ours), Median(rm), rounds, Median(ours) / Median(rm));
  std::printf("progress read every 0.1 s: %d reads, %d of them found the count moved\n", reads,
              moved);
  // Stopped at a third of rm's time: what goes after the stop, and how
  // long until the browser is back (the rest scanned again included).
  std::vector<double> stops;
  int64_t most_after = 0;
  for (int r = 0; r < rounds; ++r) {
    MakeTree(dir, files);
    int64_t after = 0;
    stops.push_back(DeleteThroughManager(scratch, dir, Median(rm) / 3, &after).seconds);
    most_after = std::max(most_after, after);
    TimeCommand({"rm", "-rf", dir.c_str()}, "/dev/null", "/dev/null");
  }
  std::printf("stopped: back %.3f s after the stop (median of %d, rest rescanned), "
              "at most %lld entries removed after it\n",
              Median(stops), rounds, static_cast<long long>(most_after));
  return 0;
}
