// tarvex-mpi's speed as a user meets it: whole mpirun runs, each writing
// its snapshot, which must be byte for byte tarvex's.
//
// With a fixed latency on every listing and status read (the slow
// file-system shim, as a parallel file system's metadata server answers),
// the walk is bound by round trips, not by this machine's processors: 4 and
// 8 processes of 16 tasks against 1 of 16. Without latency, one process
// against `tarvex -o`, and the launch of an MPI run alone (mpirun and the
// runtime's start and end, over an empty directory), which no tree pays
// for a second time.
//
// Every run is started with --bind-to none: by default Open MPI binds a
// run of one or two processes to one core each, which would leave a
// process's scan tasks and writing threads a single processor.
//
// usage: mpi_bench --rounds N --tarvex T --mpi M --mpirun R --shim S TREE
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "testing/test_tree.h"

namespace tarvex::node::bench {
namespace {

struct Setup {
  int rounds = 7;
  std::string tarvex, mpi, mpirun, shim, tree;
};

std::vector<std::string> MpiRun(const Setup& s, int np, int latency_us, const std::string& out,
                                const std::string& tree) {
  std::vector<std::string> argv = {s.mpirun, "--oversubscribe", "--bind-to", "none", "-np",
                                   std::to_string(np)};
  if (geteuid() == 0) argv.push_back("--allow-run-as-root");
  if (latency_us > 0) {
    argv.insert(argv.end(), {"-x", "LD_PRELOAD=" + s.shim, "-x",
                             "TARVEX_FS_LATENCY_US=" + std::to_string(latency_us)});
  }
  argv.insert(argv.end(), {s.mpi, "-j", "16", "-o", out, tree});
  return argv;
}

double Time(const std::vector<std::string>& argv) {
  std::vector<const char*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  return TimeCommand(args, "/dev/null", "/dev/null");
}

int Main(int argc, char** argv) {
  Setup s;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 < argc && arg == "--rounds") s.rounds = std::atoi(argv[++i]);
    else if (i + 1 < argc && arg == "--tarvex") s.tarvex = argv[++i];
    else if (i + 1 < argc && arg == "--mpi") s.mpi = argv[++i];
    else if (i + 1 < argc && arg == "--mpirun") s.mpirun = argv[++i];
    else if (i + 1 < argc && arg == "--shim") s.shim = argv[++i];
    else s.tree = arg;
  }
  TempDir work;
  const std::string ref = work.path() + "/ref.gz", out = work.path() + "/out.gz";
  Time({s.tarvex, "-j", "16", "-o", ref, s.tree});
  const std::string want = ReadFile(ref);
  auto check = [&](const char* what) {
    if (ReadFile(out) != want) {
      std::fprintf(stderr, "%s: the snapshot differs from tarvex's\n", what);
      std::exit(1);
    }
  };

  // Without latency: one process against tarvex -o, alternately.
  const std::string empty = work.path() + "/empty";
  if (mkdir(empty.c_str(), 0755) != 0) {
    std::perror("mkdir");
    return 1;
  }
  std::vector<double> plain, single, launch;
  for (int r = 0; r < s.rounds; ++r) {
    plain.push_back(Time({s.tarvex, "-j", "16", "-o", out, s.tree}));
    single.push_back(Time(MpiRun(s, 1, 0, out, s.tree)));
    check("1 x 16");
    launch.push_back(Time(MpiRun(s, 1, 0, work.path() + "/empty.gz", empty)));
  }
  const double p = Median(plain), one = Median(single), l = Median(launch);
  std::printf("without latency, warm cache, medians of %d whole runs:\n", s.rounds);
  std::printf("  tarvex -o                 %7.2f s\n", p);
  std::printf("  mpirun -np 1 tarvex-mpi   %7.2f s   %.2f x tarvex -o\n", one, one / p);
  std::printf("  the same, empty directory %7.2f s   (the MPI run's own start and end)\n", l);
  std::printf("  the tree's part           %7.2f s   %.2f x tarvex -o\n", one - l, (one - l) / p);

  // With 1 ms per call the runs take up to a minute each: fewer rounds.
  const int slow_rounds = s.rounds < 3 ? s.rounds : 3;
  const int processes[] = {1, 4, 8};
  std::map<int, std::vector<double>> times;
  for (int r = 0; r < slow_rounds; ++r) {
    for (int np : processes) {
      times[np].push_back(Time(MpiRun(s, np, 1000, out, s.tree)));
      check("with latency");
    }
  }
  std::printf("1 ms on every listing and status read, medians of %d whole runs:\n", slow_rounds);
  std::printf("  processes x tasks      time   speed-up against 1 x 16\n");
  for (int np : processes) {
    std::printf("  %2d x 16           %7.2f s   %.2f\n", np, Median(times[np]),
                Median(times[1]) / Median(times[np]));
  }
  return 0;
}

}  // namespace
}  // namespace tarvex::node::bench

int main(int argc, char** argv) { return tarvex::node::bench::Main(argc, argv); }
