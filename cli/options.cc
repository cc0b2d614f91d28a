/*
 * Turns argv and configuration-file lines into one Options. Apply drives getopt_long over the
 * kShort and kLong tables and writes each option into Options. Along the way it parses numbers,
 * fractions, formats and --exclude-from files, then checks combinations, with messages built by
 * Refused from getopt's globals. ParseCommandLine applies the command line alone first. Unless
 * that asks for help, version or no configuration, it then starts again from defaults, applies
 * each file's words in order, and applies the command line last. getopt keeps its position in
 * globals, so Apply resets it on each call.
 */
#include "cli/options.h"

#include "cli/config.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace tarvex::cli {

namespace {

// Values of the options that have no short form.
enum LongOnly : int {
  // Starting at 256 keeps these values apart from every short-option character that getopt_long
  // can return.
  kVersion = 256,
  kExclude,
  kExcludeFrom,
  kReadOnly,
  kDiskUsage,
  kHtml,
  kHtmlDetail,
  kNames,
  kCompare,
  kGrowthReport,
  kExportFormat,
  kNoColor,
  kNoConfig,
  kExcludeCaches,
  kExcludeKernfs,
};

// A leading ':' makes a missing argument come back as ':', told apart from
// an unknown option ('?'); with opterr 0 getopt prints nothing itself.
constexpr const char kShort[] = ":ho:f:xj:";

// Both the command line and each configuration word go through this table. val is either the short
// letter, so the long and short forms share one case in Apply, or a LongOnly value. The all-null
// row ends the table, and LongName and UnknownLong walk to it.
constexpr struct option kLong[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"output", required_argument, nullptr, 'o'},
    {"file", required_argument, nullptr, 'f'},
    {"one-file-system", no_argument, nullptr, 'x'},
    {"exclude", required_argument, nullptr, kExclude},
    {"exclude-from", required_argument, nullptr, kExcludeFrom},
    {"threads", required_argument, nullptr, 'j'},
    {"read-only", no_argument, nullptr, kReadOnly},
    {"disk-usage", no_argument, nullptr, kDiskUsage},
    {"html", required_argument, nullptr, kHtml},
    {"html-detail", required_argument, nullptr, kHtmlDetail},
    {"names", no_argument, nullptr, kNames},
    {"compare", required_argument, nullptr, kCompare},
    {"growth-report", optional_argument, nullptr, kGrowthReport},
    {"export-format", required_argument, nullptr, kExportFormat},
    {"no-color", no_argument, nullptr, kNoColor},
    {"no-config", no_argument, nullptr, kNoConfig},
    {"exclude-caches", no_argument, nullptr, kExcludeCaches},
    {"exclude-kernfs", no_argument, nullptr, kExcludeKernfs},
    {nullptr, 0, nullptr, 0},
};

// More scan tasks than this only cost memory.
constexpr long kMaxThreads = 1024;
// The places --growth-report prints unless told.
constexpr int kDefaultPlaces = 20;

// The long name of the option whose value is `val`, or null.
const char* LongName(int val) {
  for (const option* o = kLong; o->name != nullptr; ++o) {
    if (o->val == val) return o->name;
  }
  return nullptr;
}

// getopt_long leaves no text for an unknown long option; tell an ambiguous
// abbreviation from a name that matches nothing.
std::string UnknownLong(const char* arg) {
  if (arg == nullptr || std::strncmp(arg, "--", 2) != 0) return "unrecognized option";
  std::string_view name(arg + 2);
  // The value after '=' is dropped, so '--ex=a' is reported as '--ex'.
  name = name.substr(0, name.find('='));
  int matches = 0;
  for (const option* o = kLong; o->name != nullptr; ++o) {
    // Counts the table names that start with what was written. With more than one match the prefix
    // was ambiguous, e.g. '--ex' matches five names.
    if (std::string_view(o->name).substr(0, name.size()) == name) ++matches;
  }
  std::string written = "--" + std::string(name);
  if (matches > 1) return "option '" + written + "' is ambiguous";
  return "unrecognized option '" + written + "'";
}

// The message for what getopt_long refused. `word` is the argument in which
// it stopped: getopt has moved past it when the error concerns a long
// option or a missing argument (the option was then the last word).
std::string Refused(int opt, const char* word) {
  const bool long_form = word != nullptr && std::strncmp(word, "--", 2) == 0;
  if (opt == ':') {
    // With the leading ':' in kShort, optopt holds the option's val. For the long form, LongName
    // turns it back into a name, so a trailing '--exclude' gives "option '--exclude' requires an
    // argument".
    if (long_form) return std::string("option '--") + LongName(optopt) + "' requires an argument";
    return std::string("option requires an argument -- '") + static_cast<char>(optopt) + "'";
  }
  // An unknown or ambiguous long name leaves optopt 0. A known option's
  // value in optopt means a long option given a value it does not take
  // ("--help=x"): its short form, if any, would have been accepted.
  if (optopt == 0) return UnknownLong(word);
  // A file line '--read-only yes' arrives here as '--read-only=yes', with optopt set to kReadOnly.
  if (const char* name = LongName(optopt); name != nullptr && long_form) {
    return std::string("option '--") + name + "' doesn't allow an argument";
  }
  // Otherwise an unknown short letter, e.g. '-z', gives "invalid option -- 'z'".
  return std::string("invalid option -- '") + static_cast<char>(optopt) + "'";
}

// One pattern per line, as written; blank lines name nothing. Only a
// regular file or a pipe is read (a device such as /dev/zero never ends),
// a line is at most a path long, and the patterns take about the file's
// own size in memory.
Status ReadPatterns(const std::string& path, node::Patterns* out) {
  const std::string what = "cannot read '" + path + "'";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::FromErrno(what, errno);
  // Closes fd on every return below, the error returns included.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::FromErrno(what, errno);
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    return Status::Error(what + ": not a regular file or a pipe");
  }
  std::string line;
  // Counts from 1 and rises at each newline, so a message names the line as an editor shows it.
  long number = 1;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::FromErrno(what, errno);
    // Lines are cut only at '\n'; a line begun in one buffer continues in `line` across the next
    // read.
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c == '\n') {
        // A blank line adds no pattern but still advances the line count.
        if (!line.empty()) out->emplace_back(line);
        line.clear();
        ++number;
        continue;
      }
      if (c == '\0') return Status::Error(what + ": line " + std::to_string(number) + " holds a NUL byte");
      // Checked before appending, so a line of exactly PATH_MAX bytes is accepted and the next
      // byte refuses it. The cap also bounds memory for a pipe that never sends a newline.
      if (line.size() == PATH_MAX) {
        return Status::Error(what + ": line " + std::to_string(number) + " is longer than " +
                             std::to_string(PATH_MAX) + " bytes");
      }
      line.push_back(c);
    }
    if (n == 0) break;
  }
  // A last line without a trailing newline still counts.
  if (!line.empty()) out->emplace_back(line);
  return Status();
}

// The whole number in `text` into `*out`; false unless it is one from `low`
// to `high`.
bool ParseWhole(const char* text, long low, long high, int* out) {
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(text, &end, 10);
  // errno is cleared first because strtol sets it only on overflow. end == text refuses an empty
  // or non-numeric text, and *end refuses trailing text such as '4x'. strtol itself skips leading
  // blanks and takes a sign, so ' +4' passes. Both callers pass a high of at most INT_MAX, so the
  // cast keeps n.
  if (errno != 0 || end == text || *end != '\0' || n < low || n > high) return false;
  *out = static_cast<int>(n);
  return true;
}

Status ParsePlaces(const char* text, int* out) {
  if (ParseWhole(text, 1, INT_MAX, out)) return Status();
  return Status::Error("invalid number of places for --growth-report: '" + std::string(text) + "'");
}

Status ParseThreads(const char* text, int* out) {
  if (ParseWhole(text, 1, kMaxThreads, out)) return Status();
  return Status::Error("invalid number of threads: '" + std::string(text) + "' (1 to " +
                       std::to_string(kMaxThreads) + ")");
}

// A share from 0 to 1, as a decimal number ("0.0005", "1e-4").
Status ParseFraction(const char* text, double* out) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  // !(v >= 0) also refuses a NaN.
  if (errno != 0 || end == text || *end != '\0' || !(v >= 0) || v > 1) {
    return Status::Error("invalid fraction: '" + std::string(text) + "' (0 to 1)");
  }
  *out = v;
  return Status();
}

Status ParseExportFormat(const char* text, Options::ExportFormat* out) {
  const std::string_view v(text);
  if (v == "tarvex") {
    *out = Options::ExportFormat::kTarvex;
  } else if (v == "ncdu") {
    *out = Options::ExportFormat::kNcdu;
  } else {
    return Status::Error("invalid export format: '" + std::string(v) + "' (tarvex or ncdu)");
  }
  return Status();
}

// Applies the options and the operand in `argv` on top of `*out`.
Status Apply(int argc, char* const argv[], Options* out) {
  // getopt keeps its state in globals: 0 starts a fresh scan of a new argv.
  optind = 0;
  // Errors then come back as ':' or '?' to the default case, which builds the message itself.
  opterr = 0;
  for (;;) {
    int opt = getopt_long(argc, argv, kShort, kLong, nullptr);
    if (opt == -1) break;
    switch (opt) {
      // --help and --version return at once, so later words, even wrong ones, are never looked at;
      // ParseCommandLine then opens no file.
      case 'h':
        out->action = Options::Action::kHelp;
        return Status();
      case kVersion:
        out->action = Options::Action::kVersion;
        return Status();
      case 'o':
        out->output = optarg;
        break;
      case 'f':
        out->file = optarg;
        break;
      case 'x':
        out->scan.one_file_system = true;
        break;
      // Each --exclude appends, so the list grows across the files and the command line rather
      // than being replaced.
      case kExclude:
        out->scan.exclude.emplace_back(optarg);
        break;
      case kExcludeFrom:
        // The file's patterns are appended after those given so far, in file order.
        if (Status err = ReadPatterns(optarg, &out->scan.exclude); !err.ok()) return err;
        break;
      case 'j':
        if (Status err = ParseThreads(optarg, &out->scan.threads); !err.ok()) return err;
        break;
      case kReadOnly:
        out->read_only = true;
        break;
      case kDiskUsage:
        out->disk_usage = true;
        break;
      case kHtml:
        out->html = optarg;
        break;
      case kHtmlDetail:
        if (Status err = ParseFraction(optarg, &out->html_detail); !err.ok()) return err;
        break;
      case kNames:
        out->names = true;
        break;
      case kCompare:
        out->compare = optarg;
        break;
      // An optional argument is taken only when joined by '=': '--growth-report 5' leaves optarg
      // null and 20 places, and 5 becomes the operand.
      case kGrowthReport: {
        int places = kDefaultPlaces;
        if (optarg != nullptr) {
          if (Status err = ParsePlaces(optarg, &places); !err.ok()) return err;
        }
        out->growth_report = places;
        break;
      }
      case kExportFormat:
        if (Status err = ParseExportFormat(optarg, &out->export_format); !err.ok()) return err;
        break;
      case kNoColor:
        out->no_color = true;
        break;
      case kNoConfig:
        out->no_config = true;
        break;
      case kExcludeCaches:
        out->scan.exclude_caches = true;
        break;
      case kExcludeKernfs:
        out->scan.exclude_kernfs = true;
        break;
      default:  // ':' or '?'
        // optind 0 is guarded so argv[-1] is never read; Refused then gets null and UnknownLong's
        // generic text.
        return Status::Error(Refused(opt, optind > 0 ? argv[optind - 1] : nullptr));
    }
  }
  // Only the first word left after the options is read as the operand.
  if (optind < argc) out->dir = argv[optind];
  // These checks run at the end of every call, on the values gathered so far.
  if (out->output == "-" && out->html == "-") {
    return Status::Error("-o and --html cannot both write to standard output");
  }
  if (out->growth_report && !out->compare) {
    return Status::Error("--growth-report needs --compare=FILE");
  }
  if (out->growth_report && (out->output == "-" || out->html == "-")) {
    return Status::Error("--growth-report writes to standard output: -o and --html need a file");
  }
  return Status();
}

// One option of a configuration file, through the same table as the
// command line's.
Status ApplyConfigOption(const std::string& word, Options* out) {
  // argv's type needs non-const char, so the word is copied into `text` and the program name into
  // a writable array.
  std::string text = word;
  char name[] = "tarvex";
  char* const argv[] = {name, text.data(), nullptr};
  // --help and --version show only as a change of action, so it is compared before and after;
  // merged starts with no_config unset, so seeing it set means this word gave it.
  const Options::Action before = out->action;
  // With argc 2, getopt sees just this word; a word like '--exclude' with no value fails as a
  // missing argument.
  if (Status err = Apply(2, argv, out); !err.ok()) return err;
  // These answer or change the reading itself: a file cannot ask for them.
  if (out->action != before || out->no_config) {
    return Status::Error("'" + word + "' is for the command line only");
  }
  return Status();
}

}  // namespace

Status ParseOptions(int argc, char* const argv[], Options* out) {
  *out = Options();
  return Apply(argc, argv, out);
}

Status ParseCommandLine(int argc, char* const argv[], const std::vector<std::string>& config_files,
                        Options* out) {
  // The command line alone first: --help, --version and --no-config need
  // no file, and a wrong command line is told as such.
  if (Status err = ParseOptions(argc, argv, out); !err.ok()) return err;
  // When the command line asks for help, version or no files, it stands as parsed and no file is
  // opened.
  if (out->action != Options::Action::kRun || out->no_config) return Status();
  // Options start again from defaults. Files come first and the command line is applied again on
  // top, so its single values override theirs, while lists such as --exclude hold the files'
  // entries first.
  Options merged;
  for (const std::string& path : config_files) {
    std::vector<ConfigOption> options;
    if (Status err = ReadConfigFile(path, &options); !err.ok()) return err;
    for (const ConfigOption& o : options) {
      if (Status err = ApplyConfigOption(o.word, &merged); !err.ok()) {
        // Apply's text gains the file and line, e.g. "PATH:2: unrecognized option '--bogus'".
        return Status::Error(path + ":" + std::to_string(o.line) + ": " + err.Text());
      }
    }
  }
  if (Status err = Apply(argc, argv, &merged); !err.ok()) return err;
  *out = std::move(merged);
  return Status();
}

// A single string literal, so the pointer returned stays valid for the whole program.
const char* HelpText() {
  return "Usage: tarvex [OPTION]... [DIR]\n"
         "Scan the directory tree below DIR and browse its disk usage in the terminal.\n"
         "Without DIR, or when DIR is not a directory, the program asks for a path.\n"
         "\n"
         "  -o, --output=FILE        scan DIR (default: the working directory) without a\n"
         "                             terminal and write the snapshot to FILE, in gzip\n"
         "                             form as the S key does; '-' writes the plain\n"
         "                             JSON text to standard output; a link is\n"
         "                             written through, a device or pipe into\n"
         "  -f, --file=FILE          browse the snapshot in FILE (gzip or plain JSON,\n"
         "                             tarvex's own or an ncdu export) instead of\n"
         "                             scanning; '-' reads standard input\n"
         "  -x, --one-file-system    do not list directories on other file systems\n"
         "                             or mount points (bind mounts)\n"
         "      --exclude=PATTERN    leave out entries whose name matches the shell\n"
         "                             PATTERN; may be given more than once\n"
         "      --exclude-from=FILE  leave out entries whose name matches a pattern\n"
         "                             in FILE, one pattern per line\n"
         "  -j, --threads=N          scan with at most N tasks (default: 16, or one\n"
         "                             per processor when there are more)\n"
         "      --read-only          offer nothing that changes files, nor a shell\n"
         "      --disk-usage         start by showing disk usage instead of apparent\n"
         "                             size (the a key switches); with --html, areas\n"
         "                             follow disk usage\n"
         "      --html=FILE          scan DIR (or read the snapshot of -f) without a\n"
         "                             terminal and write a self-contained HTML page\n"
         "                             with a zoomable treemap to FILE ('-': standard\n"
         "                             output)\n"
         "      --html-detail=FRACTION\n"
         "                           group the entries smaller than FRACTION of the\n"
         "                             top in the page (default: 0.0005; 0: none)\n"
         "      --names              start by showing each entry's name instead of its\n"
         "                             full path (the p key switches)\n"
         "      --compare=FILE       compare the tree with the earlier snapshot in\n"
         "                             FILE (as -f reads it): the change of every entry\n"
         "                             since, entries gone since, G sorts by growth\n"
         "      --growth-report[=N]  with --compare, print the N places (default: 20)\n"
         "                             that grew most, without a terminal\n"
         "      --exclude-caches     do not list directories holding a valid\n"
         "                             CACHEDIR.TAG\n"
         "      --exclude-kernfs     do not list kernel file systems (/proc, /sys,\n"
         "                             cgroup, debugfs, ...)\n"
         "      --export-format=FORMAT\n"
         "                           what -o writes: tarvex (the default) or ncdu,\n"
         "                             the JSON export that ncdu and others read\n"
         "      --no-color           use no colour (so does a non-empty NO_COLOR)\n"
         "      --no-config          read no configuration file\n"
         "  -h, --help               show this help and exit\n"
         "      --version            show the version and exit\n"
         "\n"
         "Options are read first from /etc/tarvex.conf and then from\n"
         "$XDG_CONFIG_HOME/tarvex/config (~/.config/tarvex/config), one long option\n"
         "a line, '#' starting a comment line.\n"
         "\n"
         "Exit status: 0 on success, 1 when -o, --html, -f or --compare fails, 2 on a\n"
         "wrong command line or when the terminal cannot be used.\n"
         "\n"
         "Keys beside those of the help screen (all are listed in tarvex(1)):\n"
         "  d  delete the marked entries, or the selected one, after a confirmation\n"
         "     (t there moves them to the trash instead)\n"
         "  x  mark or unmark the selected entry; X  clear every mark\n"
         "  a  switch between apparent size and disk usage\n"
         "  c  show or hide the count of entries below each directory\n"
         "  n  sort by path; C  sort by item count; again: by size\n"
         "  g  bar, percent of the directory, or both;  .  hide or show dot-entries\n"
         "  p  names instead of full paths;  j k  down and up;  /  filter by name\n"
         "  G  sort by growth since the baseline (--compare); again: by size\n"
         "  m  modification times;  M  sort by time, newest first; again: by size\n"
         "  i  details of the selected entry;  t  the 100 largest files below\n"
         "  b  a shell in the directory shown, the browser back when it exits\n"
         "  ?  twice: the help screen's second page, with these keys\n"
         "  Esc stops a scan; Ctrl-C quits from every screen.\n"
         "\n"
         "What grew: a snapshot every week (by cron), then the two latest compared:\n"
         "  tarvex -o ~/.cache/tarvex/home-$(date +%F).json.gz ~\n"
         "  tarvex --compare=LAST-WEEK.json.gz --growth-report ~\n";
}

std::string VersionText() { return std::string("tarvex ") + TARVEX_VERSION + "\n"; }

}  // namespace tarvex::cli
