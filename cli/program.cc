#include "cli/program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <string>

#include "cli/config.h"
#include "cli/growth_report.h"
#include "cli/options.h"
#include "manager/manager.h"
#include "report/report.h"
#include "snapshot/saved.h"
#include "scan/scan_control.h"
#include "utils/output_file.h"
#include "utils/size_text.h"
#include "term/curses_terminal.h"
#include "term/text.h"
#include "tui/duration_text.h"
#include "tui/ui.h"

namespace tarvex::cli {

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Standard error is usually the terminal, and messages quote file names and
// arguments: their control characters are shown as pictures, never sent.
void Complain(const std::string& text) {
  std::fprintf(stderr, "tarvex: %s\n", term::Printable(text).c_str());
}

int Fail(const std::string& text) {
  Complain(text);
  return kFailed;
}

// The scan of -o. On a terminal, standard error shows one line that the
// scan's figures keep up to date, about ten times a second, and that is
// cleared at the end; anywhere else nothing is written.
Status ScanShowingProgress(node::NodeManager& manager) {
  if (!isatty(STDERR_FILENO)) return manager.Scan();
  node::ScanControl control;
  const auto start = std::chrono::steady_clock::now();
  auto scan = std::async(std::launch::async, [&] { return manager.Scan(&control); });
  while (scan.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    ShowProgress("tarvex", control.Entries(), control.Bytes(), std::chrono::steady_clock::now() - start);
  }
  ClearProgress();
  return scan.get();
}

// --html: the page of the tree, written like the snapshot of -o.
Status WriteReport(node::NodeManager& manager, const Options& options) {
  report::ReportOptions page;
  page.detail = options.html_detail;
  page.disk_usage = options.disk_usage;
  // With --compare, every row gets its change since the baseline.
  if (manager.HasBaseline()) page.compare = &manager;
  // This program's snapshots record no disk usage: neither a tree loaded
  // from one nor a baseline has a figure of it.
  if (page.disk_usage && (!manager.DiskUsageRecorded() || page.compare)) {
    Complain(std::string(tui::kNoDiskUsageInSnapshot) + ": the page shows apparent sizes");
    page.disk_usage = false;
  }
  std::string text;
  if (Status err = report::MakeReport(manager.Root(), page, &text); !err.ok()) return err;
  OutputFile out;
  if (*options.html == "-") {
    out.OpenStandardOutput();
  } else if (Status err = out.Open(*options.html); !err.ok()) {
    return err;
  }
  if (Status err = out.Write(text); !err.ok()) return err;
  return out.Commit();
}

// -o, --html and --growth-report: the tree of DIR (or of the snapshot of
// -f) written without a terminal. Nothing is created before the tree is
// complete, and each file appears whole or not at all.
int Export(node::NodeManager& manager, const Options& options) {
  // A directory or a block device is refused before a long scan, not after.
  for (const std::optional<std::string>& target : {options.output, options.html}) {
    if (target && *target != "-") {
      if (Status err = OutputFile::Check(*target); !err.ok()) return Fail(err.Text());
    }
  }
  if (options.file) {
    if (Status err = manager.LoadFromPath(*options.file); !err.ok()) return Fail(err.Text());
  } else {
    const std::string dir = options.dir.value_or(".");
    if (!manager.SetRootPath(dir)) return Fail(ScannableDir(dir).Text());
    if (Status err = ScanShowingProgress(manager); !err.ok()) return Fail(err.Text());
    // The tree is written all the same, but it lacks what could not be read.
    if (!manager.ScanNotice().empty()) Complain(manager.ScanNotice());
  }
  if (options.output && options.export_format == Options::ExportFormat::kNcdu) {
    node::NcduExportInfo info;
    info.progver = TARVEX_VERSION;
    info.timestamp = static_cast<int64_t>(std::time(nullptr));
    // On a terminal, no byte of a name may pass for a control.
    info.raw_names = *options.output != "-" || !isatty(STDOUT_FILENO);
    if (Status err = manager.ExportNcdu(*options.output, info); !err.ok()) return Fail(err.Text());
  } else if (options.output) {
    if (Status err = WriteSnapshot(manager.Root(), *options.output); !err.ok()) return Fail(err.Text());
  }
  if (options.html) {
    if (Status err = WriteReport(manager, options); !err.ok()) return Fail(err.Text());
  }
  if (options.growth_report) {
    OutputFile out;
    out.OpenStandardOutput();
    if (Status err = out.Write(GrowthReport(manager, static_cast<size_t>(*options.growth_report)));
        !err.ok()) {
      return Fail(err.Text());
    }
  }
  return 0;
}

// The terminal for the browser: the process's own, except when standard
// input carried the snapshot; the keys then come from the controlling
// terminal.
Status OpenTerminal(const Options& options, std::unique_ptr<term::Terminal>* terminal) {
  term::CursesOptions curses;
  curses.no_color = options.no_color;
  if (options.file && *options.file == "-") {
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return Status::FromErrno("/dev/tty", errno);
    // The descriptor stays open for the rest of the run.
    curses.input_fd = fd;
  }
  *terminal = std::make_unique<term::CursesTerminal>(curses);
  return Status();
}

// The convention of https://no-color.org: set and not empty.
bool NoColorAsked() {
  const char* v = std::getenv("NO_COLOR");
  return v != nullptr && *v != '\0';
}

}  // namespace

Status ScannableDir(const std::string& dir) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return Status::FromErrno(dir, errno);
  if (!S_ISDIR(st.st_mode)) return Status::Error(dir + ": not a directory");
  return Status();
}

void ShowProgress(const char* program, int64_t entries, int64_t bytes,
                  std::chrono::steady_clock::duration elapsed) {
  // "\r" back to the start of the line, "\e[K" clears what a longer line
  // left behind.
  std::fprintf(stderr, "\r%s: %lld entries, %s, %s\x1b[K", program, static_cast<long long>(entries),
               utils::SizeText(bytes).c_str(), tui::ElapsedText(elapsed).c_str());
  std::fflush(stderr);
}

void ClearProgress() {
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
}

Status WriteSnapshot(node::PathNode root, const std::string& output) {
  if (output != "-") return root.ToJSON(output, node::StoreGzip);
  OutputFile out;
  out.OpenStandardOutput();
  return node::WriteSnapshot(root, node::StoreJSON, &out);
}

int Main(int argc, char** argv) {
  Options options;
  if (Status err = ParseCommandLine(argc, argv, ConfigFiles(), &options); !err.ok()) {
    Complain(err.Text());
    std::fputs("Try 'tarvex --help'.\n", stderr);
    return kUsage;
  }
  switch (options.action) {
    case Options::Action::kHelp:
      std::fputs(HelpText(), stdout);
      return 0;
    case Options::Action::kVersion:
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    case Options::Action::kRun:
      break;
  }
  if (NoColorAsked()) options.no_color = true;
  std::unique_ptr<node::NodeManager> manager = node::NewNodeManager();
  manager->SetScanOptions(options.scan);
  // A baseline that cannot be read is reported before any scan.
  if (options.compare) {
    if (Status err = manager->SetBaseline(*options.compare); !err.ok()) return Fail(err.Text());
  }
  if (options.output || options.html || options.growth_report) return Export(*manager, options);

  tui::StartOptions start;
  start.read_only = options.read_only;
  start.disk_usage = options.disk_usage;
  start.names = options.names;
  if (options.file) {
    // A bad file is reported before the screen is taken over.
    if (Status err = manager->LoadFromPath(*options.file); !err.ok()) return Fail(err.Text());
    start.loaded = true;
  } else if (options.dir) {
    manager->SetRootPath(*options.dir);
  }
  std::unique_ptr<term::Terminal> terminal;
  if (Status err = OpenTerminal(options, &terminal); !err.ok()) {
    Complain(err.Text());
    return kUsage;
  }
  tui::ShowMain(*manager, std::move(terminal), start);
  return 0;
}

}  // namespace tarvex::cli
