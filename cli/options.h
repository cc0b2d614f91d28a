// The command line: what the user asked for, as parsed by getopt_long. The
// Options record is a plain value owned by the program's entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/report_data.h"
#include "scan/scan_options.h"
#include "utils/status.h"

namespace tarvex::cli {

struct Options {
  enum class Action { kRun, kHelp, kVersion };
  Action action = Action::kRun;
  // The first operand: the directory to scan. Further operands are ignored.
  std::optional<std::string> dir;
  // -o: write the snapshot here ("-": standard output) instead of browsing.
  std::optional<std::string> output;
  // -f: read the tree from this snapshot ("-": standard input) instead of
  // scanning.
  std::optional<std::string> file;
  node::ScanOptions scan;
  bool read_only = false;
  // --disk-usage: start the browser showing disk usage.
  bool disk_usage = false;
  // --html: write the page of the tree here ("-": standard output) instead
  // of browsing; --html-detail: its threshold for grouping small entries.
  std::optional<std::string> html;
  double html_detail = report::kDefaultDetail;
  // --names: start the browser showing names rather than full paths.
  bool names = false;
  // --compare: the snapshot to compare the tree with (the baseline).
  std::optional<std::string> compare;
  // --growth-report[=N]: print the N places that grew most since the
  // baseline instead of browsing.
  std::optional<int> growth_report;
  // --export-format: what -o writes.
  enum class ExportFormat { kTarvex, kNcdu };
  ExportFormat export_format = ExportFormat::kTarvex;
  // --no-color: the screens without colour (so does a non-empty NO_COLOR).
  bool no_color = false;
  // --no-config: the configuration files are not read.
  bool no_config = false;
};

// Parses `argv` into `*out`. A usage error (an unknown option, a missing
// argument, a bad number, an unreadable --exclude-from file) gives its one-line
// message, without the program's name. Parsing stops at -h or --version, as
// the answer to those does not depend on the rest.
Status ParseOptions(int argc, char* const argv[], Options* out);

// The command line with the configuration files `config_files` (see
// cli/config.h) read before it, in that order, unless it says --no-config
// or asks for --help or --version. A bad line of a file is refused as
// "FILE:LINE: message".
Status ParseCommandLine(int argc, char* const argv[], const std::vector<std::string>& config_files,
                        Options* out);

// The text that --help prints, and --version's line, both ending in a line end.
const char* HelpText();
std::string VersionText();

}  // namespace tarvex::cli
