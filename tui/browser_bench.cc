// Times the browser's consumed keys in a directory of a million entries:
// each key handled and the screen drawn after it, on an in-memory terminal
// of 120 x 30, against Down in the same directory (which only moves the
// selection) as the reference. Each key is pressed on a new browser, so
// that nothing an earlier press sorted helps it; a key that switches a
// setting is then pressed again. Wall time and the processor time of the
// thread, which a busy machine disturbs less.
//
// The tree is built in memory through the node API: a top directory whose
// entries are files of sizes with many ties (a third are empty), some
// sparse, and a few directories, with the largest entry a file, so that
// Right on the first row is Right on a file. Every entry has a time, in
// a span of about six years with many ties, as a scan records them.
//
// usage: browser_bench [--entries N] [--rounds N] [ignored...]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_util.h"
#include "manager/manager.h"
#include "tree/tree.h"
#include "term/key.h"
#include "term/memory_terminal.h"
#include "term/screen.h"
#include "tui/ui.h"

namespace {

namespace bench = tarvex::node::bench;
namespace node = tarvex::node;
namespace term = tarvex::term;

constexpr int kWidth = 120;
constexpr int kHeight = 30;

node::Tree MakeTree(size_t entries) {
  std::mt19937_64 rng(1);
  // Names in an order of their own, unlike the order of creation.
  std::vector<size_t> order(entries);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<std::string> names(entries);
  char buf[32];
  for (size_t i = 0; i < entries; ++i) {
    std::snprintf(buf, sizeof buf, "entry-%07zu.dat", order[i]);
    names[i] = buf;
  }
  node::Tree tree;
  const node::NodeId top = tree.NewNode("/bench/huge");
  const node::NodeId first =
      tree.NewChildren(top, node::kNoNode, entries, [&](size_t i) -> std::string_view {
        return names[i];
      });
  node::Figures total{4096, 1, 4096, 1'600'000'000};
  for (size_t i = 0; i < entries; ++i) {
    const node::NodeId id = first + static_cast<node::NodeId>(i);
    const uint64_t r = rng();
    const int64_t mtime = 1'500'000'000 + static_cast<int64_t>(rng() % 200'000'000) / 60 * 60;
    int64_t size = 0, disk = 0, count = 1;
    node::PathNodeType type = node::NodeFile;
    if (i + 1 == entries) {  // the last child: GoIn finds it last
      size = disk = int64_t{1} << 40;
    } else if (r % 20 == 0) {
      type = node::NodeDir;
      count = 1 + static_cast<int64_t>(r >> 40) % 1000;
      size = 4096 + static_cast<int64_t>(r >> 20) % (1 << 30);
      disk = size / 2;
    } else if (r % 3 != 0) {
      size = static_cast<int64_t>((r >> 8) % (uint64_t{1} << ((r >> 56) % 34)));
      disk = (r % 7 == 0) ? 4096 : (size + 4095) / 4096 * 4096;  // some sparse
    }
    tree.SetFigures(id, type, {size, count, disk, mtime});
    total += {size, count, disk, mtime};
  }
  tree.SetFigures(top, node::NodeDir, total);
  tree.SetHasMtimes(true);
  return tree;
}

double CpuMillis() { return bench::ThreadCpuSeconds() * 1e3; }

struct Bench {
  explicit Bench(size_t entries) : manager(node::NewNodeManager()) {
    manager->ReplaceTree(MakeTree(entries), 1'500'000'000);
  }
  // A new browser on the tree, shown as after the scan: nothing that an
  // earlier key sorted is kept.
  void Fresh() {
    ui = tarvex::tui::NewUI(*manager, std::make_unique<term::MemoryTerminal>(kWidth, kHeight));
    ui->renderList();
    Draw();
  }
  void Draw() {
    term::Screen screen(kWidth, kHeight);
    ui->app->Draw(screen);
  }
  // One key and the draw after it: wall and processor milliseconds.
  std::pair<double, double> Time(const term::KeyEvent& key) {
    const double cpu = CpuMillis();
    const auto t0 = bench::Clock::now();
    ui->app->HandleKey(key);
    Draw();
    return {bench::Seconds(t0, bench::Clock::now()) * 1e3, CpuMillis() - cpu};
  }

  std::unique_ptr<node::NodeManager> manager;
  std::unique_ptr<tarvex::tui::UI> ui;
};

}  // namespace

int main(int argc, char** argv) {
  size_t entries = 1'000'000;
  int rounds = 15;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--entries") == 0 && i + 1 < argc) {
      entries = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    }
  }
  Bench b(entries);
  struct Case {
    const char* name;
    term::KeyEvent key;
    // A key that switches a setting is pressed again, to switch it back.
    const char* again = nullptr;
  };
  const Case cases[] = {
      {"Down (reference)", term::KeyEvent::Of(term::Key::Down)},
      {"?", term::KeyEvent::Char(U'?')},
      {"q", term::KeyEvent::Char(U'q')},
      {"Left at the root", term::KeyEvent::Of(term::Key::Left)},
      {"Right on a file", term::KeyEvent::Of(term::Key::Right)},
      {"a", term::KeyEvent::Char(U'a'), "a again"},
      {"c", term::KeyEvent::Char(U'c'), "c again"},
      {"n", term::KeyEvent::Char(U'n'), "n again"},
      {"C", term::KeyEvent::Char(U'C'), "C again"},
      {"m", term::KeyEvent::Char(U'm'), "m again"},
      {"M", term::KeyEvent::Char(U'M'), "M again"},
  };
  std::printf("browser keys in a directory of %zu entries, %d x %d screen: one key handled and "
              "the screen drawn, each on a new browser, medians of %d presses\n",
              entries, kWidth, kHeight, rounds);
  std::printf("  %-18s %10s %10s %10s\n", "key", "wall(ms)", "cpu(ms)", "ratio");
  double reference = 0;
  auto print = [&](const char* name, std::vector<double> wall, std::vector<double> cpu) {
    const double median = bench::Median(wall);
    if (reference == 0) reference = median;
    std::printf("  %-18s %10.3f %10.3f %10.1f\n", name, median, bench::Median(cpu), median / reference);
  };
  for (const Case& c : cases) {
    std::vector<double> wall, cpu, wall_again, cpu_again;
    for (int r = 0; r < rounds; ++r) {
      b.Fresh();
      auto [w, p] = b.Time(c.key);
      wall.push_back(w);
      cpu.push_back(p);
      // Back to the browser after '?'.
      b.ui->app->SetRoot(b.ui->main, true);
      if (c.again != nullptr) {
        auto [w2, p2] = b.Time(c.key);
        wall_again.push_back(w2);
        cpu_again.push_back(p2);
      }
    }
    print(c.name, wall, cpu);
    if (c.again != nullptr) print(c.again, wall_again, cpu_again);
  }

  // The filter: '/', then a name typed one key at a time (each narrowing
  // the rows; "e" still holds every name), two Backspaces (each widening
  // them again, from every entry), Enter, and '/' with Esc, which ends it.
  const std::vector<std::pair<std::string, term::KeyEvent>> typed = [] {
    std::vector<std::pair<std::string, term::KeyEvent>> keys;
    keys.emplace_back("/", term::KeyEvent::Char(U'/'));
    for (char c : std::string("entry-000042")) {
      keys.emplace_back(std::string("filter +") + c, term::KeyEvent::Char(static_cast<char32_t>(c)));
    }
    keys.emplace_back("filter Backspace", term::KeyEvent::Of(term::Key::Backspace));
    keys.emplace_back("filter Backspace", term::KeyEvent::Of(term::Key::Backspace));
    keys.emplace_back("filter Enter", term::KeyEvent::Of(term::Key::Enter));
    keys.emplace_back("/ again", term::KeyEvent::Char(U'/'));
    keys.emplace_back("filter Esc", term::KeyEvent::Of(term::Key::Escape));
    return keys;
  }();
  std::vector<std::vector<double>> wall(typed.size()), cpu(typed.size());
  for (int r = 0; r < rounds; ++r) {
    b.Fresh();
    for (size_t k = 0; k < typed.size(); ++k) {
      auto [w, p] = b.Time(typed[k].second);
      wall[k].push_back(w);
      cpu[k].push_back(p);
    }
  }
  for (size_t k = 0; k < typed.size(); ++k) print(typed[k].first.c_str(), wall[k], cpu[k]);

  // The largest files: 't', then Right to the one selected, which shows its
  // directory (the huge one) with it selected.
  std::vector<double> t_wall, t_cpu, right_wall, right_cpu;
  for (int r = 0; r < rounds; ++r) {
    b.Fresh();
    auto [w, p] = b.Time(term::KeyEvent::Char(U't'));
    t_wall.push_back(w);
    t_cpu.push_back(p);
    b.ui->app->HandleKey(term::KeyEvent::Of(term::Key::Down));
    auto [w2, p2] = b.Time(term::KeyEvent::Of(term::Key::Right));
    right_wall.push_back(w2);
    right_cpu.push_back(p2);
  }
  print("t", t_wall, t_cpu);
  print("Right in t", right_wall, right_cpu);
  return 0;
}
