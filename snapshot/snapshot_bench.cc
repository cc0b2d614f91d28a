// Times the snapshot save and load of a scanned tree against gzip on the
// same text, in one run, and measures the peak memory of each operation.
//
//   save: ToJSON in gzip form (the encoding, compression, write and sync),
//         against `gzip -6` compressing the compact text from a file;
//   load: FromJSON in gzip form into a fresh node (read, decompress, decode,
//         build), against `gzip -d` restoring the text from gzip's own file.
//
// The peaks are what each operation adds to a process that holds the tree.
// With --tarvex BIN it also runs `BIN -o FILE TREE` and `BIN -o - TREE` as
// whole processes: their time and peak resident memory, beside the memory
// that this process holds once it has scanned the tree.
//
// usage: snapshot_bench [--rounds N] [--tarvex BIN] [TREE...]   (the last
//        TREE is used; /usr when none is given)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "manager/manager.h"

namespace bench = tarvex::node::bench;
using bench::Clock;

int main(int argc, char** argv) {
  std::vector<char*> args;
  const char* tarvex = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tarvex") == 0 && i + 1 < argc) {
      tarvex = argv[++i];
    } else {
      args.push_back(argv[i]);
    }
  }
  auto m = tarvex::node::NewNodeManager();
  std::string tree;
  const int rounds = bench::ScannedTree(static_cast<int>(args.size()), args.data(), m.get(), &tree);
  const double scanned_mb = static_cast<double>(bench::StatusBytes("VmRSS")) / (1 << 20);
  const tarvex::node::PathNode root = m->Root();

  std::string dir = (std::filesystem::temp_directory_path() / "tarvex-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string saved = dir + "/saved.json.gz";
  const std::string text = dir + "/text.json";
  const std::string text_gz = dir + "/text.json.gz";
  bench::Check(root.ToJSON(text, tarvex::node::StoreJSON), "writing the text");
  bench::TimeCommand({"gzip", "-6", "-c"}, text, text_gz);  // gzip's own file for gzip -d

  auto save = [&] { bench::Check(root.ToJSON(saved, tarvex::node::StoreGzip), "save"); };
  auto load = [&] {
    tarvex::node::Tree fresh;
    bench::Check(tarvex::node::NewPathNode(fresh, "").FromJSON(saved, tarvex::node::StoreGzip), "load");
  };
  // Memory first, in children of a process that has not saved or loaded
  // yet, so that no memory kept from earlier rounds hides a peak.
  double save_mb = bench::PeakMegabytes(save);
  double load_mb = bench::PeakMegabytes(load);
  save();
  load();  // warm the caches
  std::vector<double> saves, loads, gzips, gunzips;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    save();
    saves.push_back(bench::Seconds(t0, Clock::now()));
    {
      tarvex::node::Tree fresh;
      tarvex::node::PathNode top = tarvex::node::NewPathNode(fresh, "");
      auto t1 = Clock::now();
      bench::Check(top.FromJSON(saved, tarvex::node::StoreGzip), "load");
      loads.push_back(bench::Seconds(t1, Clock::now()));
    }  // freeing the loaded tree is not part of the load
    gzips.push_back(bench::TimeCommand({"gzip", "-6", "-c"}, text, "/dev/null"));
    gunzips.push_back(bench::TimeCommand({"gzip", "-d", "-c"}, text_gz, "/dev/null"));
  }

  double s = bench::Median(saves), l = bench::Median(loads), g = bench::Median(gzips), d = bench::Median(gunzips);
  std::printf("tree %s: %lld nodes, text %.1f MB, saved file %.2f MB, gzip -6 file %.2f MB\n",
              tree.c_str(), static_cast<long long>(root.GetCount()),
              static_cast<double>(std::filesystem::file_size(text)) / 1e6,
              static_cast<double>(std::filesystem::file_size(saved)) / 1e6,
              static_cast<double>(std::filesystem::file_size(text_gz)) / 1e6);
  std::printf("medians of %d rounds:\n", rounds);
  std::printf("  save %8.4f s   gzip -6 %8.4f s   ratio %.3f   peak +%.1f MB\n", s,
              g, s / g, save_mb);
  std::printf("  load %8.4f s   gzip -d %8.4f s   ratio %.3f   peak +%.1f MB\n", l,
              d, l / d, load_mb);
  if (tarvex != nullptr) {
    std::vector<double> files, pipes, file_mb, pipe_mb;
    const std::string out = dir + "/o.json.gz";
    for (int r = 0; r < rounds; ++r) {
      bench::CommandRun f = bench::RunCommand({tarvex, "-o", out.c_str(), tree.c_str()}, "/dev/null", "/dev/null");
      bench::CommandRun p = bench::RunCommand({tarvex, "-o", "-", tree.c_str()}, "/dev/null", "/dev/null");
      files.push_back(f.seconds);
      file_mb.push_back(f.peak_mb);
      pipes.push_back(p.seconds);
      pipe_mb.push_back(p.peak_mb);
    }
    std::printf("whole processes (scan and write), medians; this process after its scan: %.1f MB\n",
                scanned_mb);
    std::printf("  -o FILE %8.4f s   peak %.1f MB (+%.1f)\n", bench::Median(files),
                bench::Median(file_mb), bench::Median(file_mb) - scanned_mb);
    std::printf("  -o -    %8.4f s   peak %.1f MB (+%.1f)\n", bench::Median(pipes),
                bench::Median(pipe_mb), bench::Median(pipe_mb) - scanned_mb);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
