// Times 'S' and 'L' through the interface, from the key press until the
// browser is drawn again, against gzip on the same text, in one run; and
// the peak memory that each key adds.
//
//   save: the key 'S' (the text, the compression, the atomic write),
//         against `gzip -6` compressing the compact text from a file;
//   load: the key 'L' (read, decompress, decode, build, replace the tree,
//         render and draw), against `gzip -d` restoring that text.
//
// usage: snapshot_keys_bench [--rounds N] [TREE...]   (the last TREE is
//        used; /usr when none is given)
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

int main(int argc, char** argv) {
  auto manager = tarvex::node::NewNodeManager();
  std::string tree;
  const int rounds = bench::ScannedTree(argc, argv, manager.get(), &tree);
  const int64_t entries = manager->Root().GetCount();
  auto ui = tarvex::tui::NewUI(*manager, std::make_unique<tarvex::term::MemoryTerminal>(120, 30));
  ui->renderList();
  tarvex::term::Screen screen(120, 30);
  // A key as the event loop handles it: then the redraw.
  auto press = [&](char32_t key) {
    ui->app->HandleKey(tarvex::term::KeyEvent::Char(key));
    ui->app->Draw(screen);
    if (!ui->err.empty()) {
      std::fprintf(stderr, "'%c' failed: %s\n", static_cast<char>(key), ui->err.c_str());
      std::exit(1);
    }
  };

  std::string dir = (std::filesystem::temp_directory_path() / "tarvex-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) {
    std::perror("temporary folder");
    return 1;
  }
  const std::string text = dir + "/text.json";
  const std::string text_gz = dir + "/text.json.gz";
  bench::Check(manager->Root().ToJSON(text, tarvex::node::StoreJSON), "writing the text");
  bench::TimeCommand({"gzip", "-6", "-c"}, text, text_gz);  // gzip's own file for gzip -d

  // Memory first, in children of a process that has not saved or loaded
  // yet, so that no memory kept from earlier rounds hides a peak.
  double save_mb = bench::PeakMegabytes([&] { press(U'S'); });
  press(U'S');
  double load_mb = bench::PeakMegabytes([&] { press(U'L'); });
  press(U'L');  // warm the caches
  std::vector<double> saves, loads, gzips, gunzips;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    press(U'S');
    saves.push_back(bench::Seconds(t0, Clock::now()));
    auto t1 = Clock::now();
    press(U'L');
    loads.push_back(bench::Seconds(t1, Clock::now()));
    gzips.push_back(bench::TimeCommand({"gzip", "-6", "-c"}, text, "/dev/null"));
    gunzips.push_back(bench::TimeCommand({"gzip", "-d", "-c"}, text_gz, "/dev/null"));
  }
  double s = bench::Median(saves), l = bench::Median(loads), g = bench::Median(gzips), d = bench::Median(gunzips);
  std::printf("tree %s: %lld entries, text %.1f MB, saved file %.2f MB\n", tree.c_str(),
              static_cast<long long>(entries),
              static_cast<double>(std::filesystem::file_size(text)) / 1e6,
              static_cast<double>(std::filesystem::file_size(tarvex::node::kSnapshotFile)) / 1e6);
  std::printf("keys, from the press to the drawn screen, medians of %d rounds:\n", rounds);
  std::printf("  S %8.4f s   gzip -6 %8.4f s   ratio %.3f   peak +%.1f MB\n", s, g, s / g, save_mb);
  std::printf("  L %8.4f s   gzip -d %8.4f s   ratio %.3f   peak +%.1f MB\n", l, d, l / d, load_mb);
  std::filesystem::remove_all(dir);
  return 0;
}
