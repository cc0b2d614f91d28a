// Times the comparison of a scanned tree with its own snapshot (what
// --compare does once the scan is over: read the snapshot, match every
// entry, render and draw the browser) against the key 'L' loading that
// snapshot, in one run; and the memory the comparison holds.
//
//   compare: SetBaseline on the scanned tree, then the browser rendered and
//            drawn, on an in-memory terminal of 120 x 30;
//   L:       the key on a second browser, from the press until the screen
//            is drawn again (read, decompress, decode, build, replace the
//            tree, render and draw).
// Both in wall time and in the processor time of the thread (each runs on
// one), which a busy machine disturbs less.
//
// Memory: the peak each adds (in a child process), and what a baseline
// holds beside the tree once matched, per entry: counted by the baseline,
// and as resident anonymous memory.
//
// usage: compare_bench [--rounds N] [TREE...]   (each TREE in turn; /usr
//        when none is given)
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "manager/manager.h"
#include "term/memory_terminal.h"
#include "term/screen.h"
#include "tui/ui.h"

namespace bench = tarvex::node::bench;
using bench::Clock;

namespace {

std::unique_ptr<tarvex::tui::UI> Browser(tarvex::node::NodeManager& m) {
  return tarvex::tui::NewUI(m, std::make_unique<tarvex::term::MemoryTerminal>(120, 30));
}

void Run(const std::string& tree, int rounds) {
  auto scanned = tarvex::node::NewNodeManager();
  if (!scanned->SetRootPath(tree)) {
    std::fprintf(stderr, "%s: not a directory\n", tree.c_str());
    std::exit(1);
  }
  bench::Check(scanned->Scan(), "scan");
  const int64_t entries = scanned->Root().GetCount();
  auto scanned_ui = Browser(*scanned);
  scanned_ui->renderList();

  std::string dir = (std::filesystem::temp_directory_path() / "tarvex-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) {
    std::perror("temporary folder");
    std::exit(1);
  }
  bench::Check(scanned->SaveToFile(), "save");
  const std::string saved = dir + "/" + tarvex::node::kSnapshotFile;

  auto loaded = tarvex::node::NewNodeManager();
  auto loaded_ui = Browser(*loaded);
  tarvex::term::Screen screen(120, 30);
  auto press_l = [&] {
    loaded_ui->app->HandleKey(tarvex::term::KeyEvent::Char(U'L'));
    loaded_ui->app->Draw(screen);
    if (!loaded_ui->err.empty()) {
      std::fprintf(stderr, "'L' failed: %s\n", loaded_ui->err.c_str());
      std::exit(1);
    }
  };
  auto compare = [&] {
    bench::Check(scanned->SetBaseline(saved), "compare");
    scanned_ui->renderList();
    scanned_ui->app->Draw(screen);
  };

  // Memory first, in children of a process that has done neither yet.
  const double load_mb = bench::PeakMegabytes(press_l);
  const double compare_mb = bench::PeakMegabytes(compare);
  double held_mb = 0;
  {
    // What stays once matched, as the process holds it.
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    if (fork() == 0) {
      // A first load allocates what every later one reuses (the reader's
      // buffers): that is no part of what a baseline holds.
      bench::Check(tarvex::node::NewNodeManager()->LoadFromPath(saved), "load");
      malloc_trim(0);
      // Anonymous memory only: drawing the first change maps more of the
      // Unicode tables' file, which is no part of it either.
      const long before = bench::StatusBytes("RssAnon");
      compare();
      malloc_trim(0);
      const double mb = static_cast<double>(bench::StatusBytes("RssAnon") - before) / (1 << 20);
      if (write(fds[1], &mb, sizeof mb) != sizeof mb) _exit(1);
      _exit(0);
    }
    close(fds[1]);
    if (read(fds[0], &held_mb, sizeof held_mb) != sizeof held_mb) held_mb = 0;
    close(fds[0]);
  }

  press_l();  // warm the caches
  compare();
  std::vector<double> loads, compares, load_cpus, compare_cpus;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    double cpu0 = bench::ThreadCpuSeconds();
    press_l();
    loads.push_back(bench::Seconds(t0, Clock::now()));
    load_cpus.push_back(bench::ThreadCpuSeconds() - cpu0);
    auto t1 = Clock::now();
    double cpu1 = bench::ThreadCpuSeconds();
    compare();
    compares.push_back(bench::Seconds(t1, Clock::now()));
    compare_cpus.push_back(bench::ThreadCpuSeconds() - cpu1);
  }
  const double l = bench::Median(loads), c = bench::Median(compares);
  const double lc = bench::Median(load_cpus), cc = bench::Median(compare_cpus);
  const double per_entry = static_cast<double>(scanned->BaselineBytes()) / static_cast<double>(entries);
  std::printf("tree %s: %lld entries\n", tree.c_str(), static_cast<long long>(entries));
  std::printf("  compare %8.4f s   L %8.4f s   ratio %.3f (at most 1.5)   peak +%.1f MB (L: +%.1f MB)\n",
              c, l, c / l, compare_mb, load_mb);
  std::printf("  processor time of the thread: compare %8.4f s   L %8.4f s   ratio %.3f\n", cc, lc,
              cc / lc);
  std::printf("  held once matched: %.2f bytes per entry (at most 16), resident +%.1f MB = %.2f bytes per entry\n",
              per_entry, held_mb, held_mb * (1 << 20) / static_cast<double>(entries));
  if (chdir("/") != 0) std::perror("chdir");
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::vector<std::string> trees;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else {
      trees.push_back(argv[i]);
    }
  }
  if (trees.empty()) trees.push_back("/usr");
  std::printf("medians of %d rounds\n", rounds);
  for (const std::string& tree : trees) Run(tree, rounds);
  return 0;
}
