// tarvex-mpi: the tree below DIR walked by every process of an MPI run
// together; process 0 writes one snapshot of it, byte for byte what
// `tarvex -o` writes of the same tree.
//
//   mpirun -np N tarvex-mpi [-j THREADS] [-x] [--exclude=PATTERN]... -o FILE [DIR]
#include <fcntl.h>
#include <mpi.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>
#include <cstdio>
#include <new>
#include <string>

#include "cli/options.h"
#include "cli/program.h"
#include "mpi/gather.h"
#include "mpi/messages.h"
#include "mpi/walk.h"
#include "scan/scan_control.h"
#include "term/text.h"
#include "utils/output_file.h"

namespace tarvex::mpi {

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kGoOn = -1;

void Complain(const std::string& text) {
  std::fprintf(stderr, "tarvex-mpi: %s\n", term::Printable(text).c_str());
}

const char* HelpText() {
  return "Usage: mpirun [-np N] tarvex-mpi [OPTION]... -o FILE [DIR]\n"
         "Scan the directory tree below DIR (default: the working directory) with\n"
         "every process of the run together, and write its snapshot to FILE: byte\n"
         "for byte what 'tarvex -o FILE DIR' writes. Browse it with 'tarvex -f FILE'.\n"
         "\n"
         "  -o, --output=FILE        the snapshot, in gzip form; '-' writes the plain\n"
         "                             JSON text to standard output\n"
         "  -x, --one-file-system    do not list directories on other file systems\n"
         "      --exclude=PATTERN    leave out entries whose name matches the shell\n"
         "                             PATTERN; may be given more than once\n"
         "      --exclude-from=FILE  leave out entries whose name matches a pattern\n"
         "                             in FILE, one pattern per line\n"
         "  -j, --threads=N          scan with at most N tasks in each process\n"
         "                             (default: 16, or one per processor when there\n"
         "                             are more)\n"
         "  -h, --help               show this help and exit\n"
         "      --version            show the version and exit\n"
         "\n"
         "Each process runs threads: start the run with 'mpirun --bind-to none', as\n"
         "Open MPI otherwise binds a run of one or two processes to one core each.\n"
         "\n"
         "Exit status: 0 on success, 1 when the scan or the writing fails or a\n"
         "process dies (FILE is then left as it was), 2 on a wrong command line.\n";
}

// True when what process 0 writes on standard error reaches a terminal.
// Under mpirun it is a pipe to mpirun (its parent), which passes what comes
// through on to its own standard error.
bool ErrorsReachATerminal() {
  if (isatty(STDERR_FILENO)) return true;
  struct stat st;
  if (fstat(STDERR_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
  const std::string parent = "/proc/" + std::to_string(getppid()) + "/fd/2";
  const int fd = open(parent.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool tty = isatty(fd);
  close(fd);
  return tty;
}

// What process 0 makes of the command line: kGoOn, or the status every
// process ends with at once.
int Decide(int argc, char** argv, cli::Options* options) {
  if (Status err = cli::ParseOptions(argc, argv, options); !err.ok()) {
    Complain(err.Text());
    std::fputs("Try 'tarvex-mpi --help'.\n", stderr);
    return kUsage;
  }
  switch (options->action) {
    case cli::Options::Action::kHelp:
      std::fputs(HelpText(), stdout);
      return 0;
    case cli::Options::Action::kVersion:
      std::printf("tarvex-mpi %s\n", TARVEX_VERSION);
      return 0;
    case cli::Options::Action::kRun:
      break;
  }
  // The walk of the processes does not follow these either: refused rather
  // than left out in silence.
  const char* misplaced =
      options->file                                                  ? "-f"
      : options->read_only                                           ? "--read-only"
      : options->disk_usage                                          ? "--disk-usage"
      : options->html                                                ? "--html"
      : options->scan.exclude_caches                                 ? "--exclude-caches"
      : options->scan.exclude_kernfs                                 ? "--exclude-kernfs"
      : options->export_format != cli::Options::ExportFormat::kTarvex ? "--export-format"
                                                                     : nullptr;
  if (misplaced != nullptr || !options->output) {
    Complain(misplaced != nullptr ? std::string(misplaced) + " is an option of tarvex only"
                                  : "-o FILE is required");
    std::fputs("Try 'tarvex-mpi --help'.\n", stderr);
    return kUsage;
  }
  // A directory or a block device is refused before the walk, not after.
  if (*options->output != "-") {
    if (Status err = OutputFile::Check(*options->output); !err.ok()) {
      Complain(err.Text());
      return kFailed;
    }
  }
  if (!options->dir) options->dir = ".";
  if (Status err = cli::ScannableDir(*options->dir); !err.ok()) {
    Complain(err.Text());
    return kFailed;
  }
  return kGoOn;
}

// What process 0 says when it is stopped before it writes: mpirun stops
// every process when one of them dies, and names the one that died.
std::string stopped_text;

void Stopped(int sig) {
  ssize_t ignored = write(STDERR_FILENO, stopped_text.data(), stopped_text.size());
  static_cast<void>(ignored);
  signal(sig, SIG_DFL);
  raise(sig);
}

// `clear` empties the progress line first.
void SayWhenStopped(const std::string& output, bool clear) {
  stopped_text = std::string(clear ? "\r\x1b[K" : "") +
                 "tarvex-mpi: stopped before the tree was complete; " +
                 (output == "-" ? std::string("nothing was written")
                                : term::Printable(output) + " was not written") +
                 "\n";
  signal(SIGTERM, Stopped);
  signal(SIGINT, Stopped);
  signal(SIGHUP, Stopped);
}

[[noreturn]] void Abort(MPI_Comm comm, const std::string& text) {
  Complain(text);
  std::fflush(stderr);
  MPI_Abort(comm, kFailed);
  std::abort();
}

// The settings process 0 read, for every process: the patterns of
// --exclude-from are read once, where the command was given.
void ShareSettings(MPI_Comm comm, cli::Options* options) {
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  // The tasks, -x, the directory, the output, then each pattern, every
  // text ended by a NUL (none holds one).
  std::string text;
  if (rank == 0) {
    text = std::to_string(options->scan.threads) + '\0' + (options->scan.one_file_system ? "x" : "") +
           '\0' + *options->dir + '\0' + *options->output + '\0';
    options->scan.exclude.Any([&](const char* pattern) {
      text.append(pattern).push_back('\0');
      return false;
    });
  }
  uint64_t n = text.size();
  MPI_Bcast(&n, 1, MPI_UINT64_T, 0, comm);
  text.resize(n);
  MPI_Bcast(text.data(), static_cast<int>(n), MPI_BYTE, 0, comm);
  if (rank == 0) return;
  std::vector<std::string> fields;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\0', at);
    if (end == std::string::npos) Abort(comm, "the settings from process 0 could not be read");
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 4) Abort(comm, "the settings from process 0 could not be read");
  options->scan.threads = std::atoi(fields[0].c_str());
  options->scan.one_file_system = !fields[1].empty();
  options->dir = fields[2];
  options->output = fields[3];
  options->scan.exclude = std::vector<std::string>(fields.begin() + 4, fields.end());
}

int Run(int argc, char** argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm comm;
  MPI_Comm_dup(MPI_COMM_WORLD, &comm);
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);

  cli::Options options;
  int status = rank == 0 ? Decide(argc, argv, &options) : kGoOn;
  MPI_Bcast(&status, 1, MPI_INT, 0, comm);
  if (status != kGoOn) {
    MPI_Finalize();
    return status;
  }
  ShareSettings(comm, &options);
  const auto start = std::chrono::steady_clock::now();
  const bool show = rank == 0 && ErrorsReachATerminal();
  if (rank == 0) SayWhenStopped(*options.output, show);
  std::function<void(const Counts&)> progress;
  if (show) {
    progress = [&](const Counts& c) {
      cli::ShowProgress("tarvex-mpi", c.entries, c.bytes, std::chrono::steady_clock::now() - start);
    };
  }
  WalkResult walk;
  Status st;
  try {
    st = Walk(comm, *options.dir, options.scan, progress, &walk);
  } catch (const std::bad_alloc&) {
    // The others would wait for this process for ever.
    Abort(comm, "process " + std::to_string(rank) + ": out of memory");
  }
  // A process whose scan failed fails the run; every process stops here.
  int failed = st.ok() ? 0 : 1;
  MPI_Allreduce(MPI_IN_PLACE, &failed, 1, MPI_INT, MPI_MAX, comm);
  if (failed) {
    if (show) cli::ClearProgress();
    if (!st.ok()) Complain("process " + std::to_string(rank) + ": " + st.Text());
    MPI_Finalize();
    return kFailed;
  }
  if (Status err = Gather(comm, &walk); !err.ok()) Abort(comm, err.Text());

  Counts all;
  const int64_t mine[3] = {walk.counts.entries, walk.counts.bytes, walk.counts.unreadable};
  std::vector<int64_t> every(rank == 0 ? 3 * static_cast<size_t>(size) : 0);
  MPI_Gather(mine, 3, MPI_INT64_T, every.data(), 3, MPI_INT64_T, 0, comm);
  MPI_Comm_free(&comm);
  // Every other process ends here; process 0 holds the whole tree and
  // writes it alone, so that no process's end can stop the writing midway.
  MPI_Finalize();
  if (rank != 0) return 0;
  if (show) cli::ClearProgress();
  for (int r = 0; r < size; ++r) {
    all.entries += every[3 * r];
    all.unreadable += every[3 * r + 2];
  }
  const node::PathNode top(&walk.tree, walk.top);
  if (top.GetCount() != all.entries) {
    Complain("the gathered tree holds " + std::to_string(top.GetCount()) + " entries of the " +
             std::to_string(all.entries) + " examined");
    return kFailed;
  }
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
  if (Status err = cli::WriteSnapshot(top, *options.output); !err.ok()) {
    Complain(err.Text());
    return kFailed;
  }
  // The tree is written all the same, but it lacks what could not be read.
  if (std::string notice = node::UnreadableNotice(all.unreadable); !notice.empty()) Complain(notice);
  return 0;
}

}  // namespace

}  // namespace tarvex::mpi

int main(int argc, char** argv) { return tarvex::mpi::Run(argc, argv); }
