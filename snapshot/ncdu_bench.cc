// Times the ncdu export format both ways against this program's own plain
// snapshot of the same tree, in one run, as `-f` and `-o` meet them (the
// manager's LoadFromPath and the export to a file), with the peak memory
// each adds and the memory the loaded tree itself holds.
//
//   load:   LoadFromPath of the ncdu export, against LoadFromPath of the
//           plain snapshot text (both: read, parse, build);
//   export: ExportNcdu to a file, against ToJSON of the plain text (both:
//           encode, write, sync).
//
// usage: ncdu_bench [--rounds N] [TREE...]   (the last TREE is used; /usr
//        when none is given)
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "manager/manager.h"

namespace bench = tarvex::node::bench;
using bench::Clock;
using tarvex::node::NewNodeManager;

int main(int argc, char** argv) {
  auto m = NewNodeManager();
  std::string tree;
  const int rounds = bench::ScannedTree(argc, argv, m.get(), &tree);

  std::string dir = (std::filesystem::temp_directory_path() / "tarvex-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string ncdu = dir + "/export.json";
  const std::string own = dir + "/snapshot.json";
  tarvex::node::NcduExportInfo info;
  info.progver = "bench";
  auto export_ncdu = [&] { bench::Check(m->ExportNcdu(ncdu, info), "export"); };
  auto save_own = [&] { bench::Check(m->Root().ToJSON(own, tarvex::node::StoreJSON), "save"); };
  export_ncdu();
  save_own();
  auto load = [](const std::string& file) {
    return [file] {
      auto loaded = NewNodeManager();
      bench::Check(loaded->LoadFromPath(file), "load");
    };
  };
  const double ncdu_mb = bench::PeakMegabytes(load(ncdu));
  const double own_mb = bench::PeakMegabytes(load(own));
  const double export_mb = bench::PeakMegabytes(export_ncdu);
  std::vector<double> loads, own_loads, exports, saves;
  for (int r = 0; r < rounds; ++r) {
    for (auto [file, times] : {std::pair{&ncdu, &loads}, std::pair{&own, &own_loads}}) {
      auto loaded = NewNodeManager();
      auto t0 = Clock::now();
      bench::Check(loaded->LoadFromPath(*file), "load");
      times->push_back(bench::Seconds(t0, Clock::now()));
    }  // freeing the loaded tree is not part of the load
    auto t1 = Clock::now();
    export_ncdu();
    exports.push_back(bench::Seconds(t1, Clock::now()));
    auto t2 = Clock::now();
    save_own();
    saves.push_back(bench::Seconds(t2, Clock::now()));
  }
  const double l = bench::Median(loads), lo = bench::Median(own_loads);
  const double e = bench::Median(exports), s = bench::Median(saves);
  // What a loaded tree itself holds, its nodes and names, against which the
  // peaks below compare.
  std::printf("tree %s: %lld nodes holding %.1f MB, ncdu export %.1f MB, own plain snapshot %.1f MB\n",
              tree.c_str(), static_cast<long long>(m->Root().GetCount()),
              static_cast<double>(m->Root().tree()->BytesUsed()) / (1 << 20),
              static_cast<double>(std::filesystem::file_size(ncdu)) / 1e6,
              static_cast<double>(std::filesystem::file_size(own)) / 1e6);
  std::printf("medians of %d rounds:\n", rounds);
  std::printf("  load ncdu   %8.4f s   own snapshot %8.4f s   ratio %.3f   peak +%.1f MB (own +%.1f MB)\n",
              l, lo, l / lo, ncdu_mb, own_mb);
  std::printf("  export ncdu %8.4f s   own snapshot %8.4f s   ratio %.3f   peak +%.1f MB\n", e, s,
              e / s, export_mb);
  std::filesystem::remove_all(dir);
  return 0;
}
