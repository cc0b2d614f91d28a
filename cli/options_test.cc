/*
 * Tests ParseOptions, HelpText and VersionText by turning word lists into an argv like the one the
 * program's entry receives. Accepted command lines are checked field by field against a Want
 * record of expected values, and refused ones by their exact one-line message. Other tests read
 * --exclude-from lists from a temporary directory, one of them through a named pipe fed by a
 * second thread. A last check parses twice into one Options and expects nothing from the first
 * parse to remain.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <fstream>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "testing/test_tree.h"

namespace tarvex::cli {
namespace {

// Parses the words after the program's name.
Status Parse(std::vector<std::string> words, Options* out) {
  // getopt_long takes argv[0] as the program's name and starts at argv[1], so without this word
  // the first real word would be skipped.
  words.insert(words.begin(), "tarvex");
  // The pointers point into `words`, which stays alive and unchanged until ParseOptions returns;
  // the insertion above comes first because a later insertion could move the strings and leave
  // these pointers dangling.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  // argv ends in a null pointer as main's does, but argc counts only the words, so "tarvex" plus
  // two words gives 3.
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(words.size()), argv.data(), out);
}

// The expected outcome of one command line; its defaults match those of a fresh Options, so a case
// names only what it changes. `x` is scan.one_file_system, and a `threads` of 0 is what a line
// without -j leaves.
struct Want {
  Options::Action action = Options::Action::kRun;
  std::optional<std::string> dir, output, file;
  bool x = false;
  std::vector<std::string> exclude;
  int threads = 0;
  bool read_only = false, disk_usage = false, names = false;
  std::optional<std::string> html;
  double html_detail = report::kDefaultDetail;
  std::optional<std::string> compare;
  std::optional<int> growth_report;
};

// One command line, without the program's name, and the outcome it must give.
struct Case {
  std::vector<std::string> words;
  Want want;
};

TEST(OptionsTest, AcceptedCommandLines) {
  using A = Options::Action;
  // Designated initializers must name Want's fields in declaration order. The --growth-report
  // cases show that its count is taken only after "=": given as a separate word it becomes the
  // directory, and the count stays at 20.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"/usr"}, {.dir = "/usr"}},
      {{"/usr", "more", "words"}, {.dir = "/usr"}},  // further operands are ignored
      {{"-x", "/usr"}, {.dir = "/usr", .x = true}},
      {{"/usr", "-x"}, {.dir = "/usr", .x = true}},  // options after the operand
      {{"--", "-x"}, {.dir = "-x"}},
      {{"-x", "--", "--help"}, {.dir = "--help", .x = true}},
      {{"-"}, {.dir = "-"}},
      {{"-o", "out.gz", "dir"}, {.dir = "dir", .output = "out.gz"}},
      {{"--output=-"}, {.output = "-"}},
      {{"-oout"}, {.output = "out"}},
      {{"--out", "o"}, {.output = "o"}},  // an unambiguous abbreviation
      {{"-f", "-"}, {.file = "-"}},
      {{"--file", "s.json"}, {.file = "s.json"}},
      {{"--one-file-system"}, {.x = true}},
      {{"--exclude", "*.o", "--exclude=.git"}, {.exclude = {"*.o", ".git"}}},
      {{"-j", "3"}, {.threads = 3}},
      {{"--threads=1024"}, {.threads = 1024}},
      {{"-xj2"}, {.x = true, .threads = 2}},
      {{"--read-only", "--disk-usage"}, {.read_only = true, .disk_usage = true}},
      {{"--names", "d"}, {.dir = "d", .names = true}},
      {{"-h"}, {.action = A::kHelp}},
      {{"-x", "--help", "--bogus"}, {.action = A::kHelp, .x = true}},  // the rest is not read
      {{"--version"}, {.action = A::kVersion}},
      {{"--vers"}, {.action = A::kVersion}},
      {{"--html=page.html", "dir"}, {.dir = "dir", .html = "page.html"}},
      {{"--html", "-", "-o", "s.gz"}, {.output = "s.gz", .html = "-"}},
      {{"--html-detail=0"}, {.html_detail = 0}},
      {{"--html-detail", "1"}, {.html_detail = 1}},
      {{"--html-detail=1e-4"}, {.html_detail = 1e-4}},
      {{"--compare=then.gz", "dir"}, {.dir = "dir", .compare = "then.gz"}},
      {{"--compare", "then.gz", "-f", "now.gz"}, {.file = "now.gz", .compare = "then.gz"}},
      {{"--compare=t", "--growth-report"}, {.compare = "t", .growth_report = 20}},
      {{"--compare=t", "--growth-report=3"}, {.compare = "t", .growth_report = 3}},
      // The count only joined by "=": a separate word is the directory.
      {{"--growth-report", "5", "--compare=t"}, {.dir = "5", .compare = "t", .growth_report = 20}},
      {{"--compare=t", "--growth-report", "-o", "s.gz", "--html=p.html"},
       {.output = "s.gz", .html = "p.html", .compare = "t", .growth_report = 20}},
  };
  // Each case parses into a fresh Options, so no case can lean on what an earlier one set.
  for (const Case& c : cases) {
    Options o;
    std::string line;
    // The words are joined again, each after a space, so that a failure names the command line
    // that caused it.
    for (const auto& w : c.words) line += " " + w;
    Status err = Parse(c.words, &o);
    // A refused line ends the test, since comparing the fields of a failed parse would only add
    // noise.
    ASSERT_TRUE(err.ok()) << line << ": " << err.Text();
    EXPECT_EQ(o.action, c.want.action) << line;
    EXPECT_EQ(o.dir, c.want.dir) << line;
    EXPECT_EQ(o.output, c.want.output) << line;
    EXPECT_EQ(o.file, c.want.file) << line;
    EXPECT_EQ(o.scan.one_file_system, c.want.x) << line;
    EXPECT_EQ(o.scan.exclude, c.want.exclude) << line;
    EXPECT_EQ(o.scan.threads, c.want.threads) << line;
    EXPECT_EQ(o.read_only, c.want.read_only) << line;
    EXPECT_EQ(o.disk_usage, c.want.disk_usage) << line;
    EXPECT_EQ(o.html, c.want.html) << line;
    // The comparison is exact, so "1e-4" must parse to the same double as the literal 1e-4.
    EXPECT_EQ(o.html_detail, c.want.html_detail) << line;
    EXPECT_EQ(o.names, c.want.names) << line;
    EXPECT_EQ(o.compare, c.want.compare) << line;
    EXPECT_EQ(o.growth_report, c.want.growth_report) << line;
  }
}

// Each message is the full text of the returned Status. The threads range runs from 1 to 1024, and
// "--ex" is refused because it is the start of both --exclude and --exclude-from.
TEST(OptionsTest, RefusedCommandLines) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"--bogus=1", "dir"}, "unrecognized option '--bogus'"},
      {{"-z"}, "invalid option -- 'z'"},
      {{"--read-only", "-xz"}, "invalid option -- 'z'"},
      {{"--ex", "p"}, "option '--ex' is ambiguous"},
      {{"-o"}, "option requires an argument -- 'o'"},
      {{"dir", "--output"}, "option '--output' requires an argument"},
      {{"--exclude"}, "option '--exclude' requires an argument"},
      {{"--help=yes"}, "option '--help' doesn't allow an argument"},
      {{"--one-file-system=1"}, "option '--one-file-system' doesn't allow an argument"},
      {{"-j", "0"}, "invalid number of threads: '0' (1 to 1024)"},
      {{"-j", "-3"}, "invalid number of threads: '-3' (1 to 1024)"},
      {{"--threads=4x"}, "invalid number of threads: '4x' (1 to 1024)"},
      {{"-j", ""}, "invalid number of threads: '' (1 to 1024)"},
      {{"-j", "99999999999999999999"}, "invalid number of threads: '99999999999999999999' (1 to 1024)"},
      {{"--exclude-from", "/nonexistent/list"},
       "cannot read '/nonexistent/list': No such file or directory"},
      {{"--html"}, "option '--html' requires an argument"},
      {{"--html-detail=1.5"}, "invalid fraction: '1.5' (0 to 1)"},
      {{"--html-detail=-0.1"}, "invalid fraction: '-0.1' (0 to 1)"},
      {{"--html-detail=nan"}, "invalid fraction: 'nan' (0 to 1)"},
      {{"--html-detail=0.1%"}, "invalid fraction: '0.1%' (0 to 1)"},
      {{"--html-detail="}, "invalid fraction: '' (0 to 1)"},
      {{"--html=-", "-o-"}, "-o and --html cannot both write to standard output"},
      // A device never ends: it is refused rather than read without bound.
      {{"--exclude-from=/dev/zero"}, "cannot read '/dev/zero': not a regular file or a pipe"},
      {{"--exclude-from=/tmp"}, "cannot read '/tmp': not a regular file or a pipe"},
      {{"--compare"}, "option '--compare' requires an argument"},
      {{"--growth-report"}, "--growth-report needs --compare=FILE"},
      {{"--compare=t", "--growth-report=0"}, "invalid number of places for --growth-report: '0'"},
      {{"--compare=t", "--growth-report=2x"}, "invalid number of places for --growth-report: '2x'"},
      {{"--compare=t", "--growth-report="}, "invalid number of places for --growth-report: ''"},
      {{"--compare=t", "--growth-report=99999999999"},
       "invalid number of places for --growth-report: '99999999999'"},
      {{"--compare=t", "--growth-report", "-o-"},
       "--growth-report writes to standard output: -o and --html need a file"},
      {{"--compare=t", "--growth-report", "--html=-"},
       "--growth-report writes to standard output: -o and --html need a file"},
  };
  for (const auto& [words, message] : cases) {
    Options o;
    // Every case has at least one word, so words[0] is always there to label a failure.
    EXPECT_EQ(Parse(words, &o).Text(), message) << words[0];
  }
}

// The file has a blank line, which gives no pattern, trailing spaces, which are kept, and a last
// line with no line end, which is still read; its patterns fall between the --exclude options in
// command-line order.
TEST(OptionsTest, ExcludeFromReadsOnePatternPerLine) {
  node::TempDir dir;
  const std::string list = dir.path() + "/list";
  std::ofstream(list) << "*.o\n\n.git\nname with spaces  \n*.tmp";
  Options o;
  ASSERT_TRUE(Parse({"--exclude=first", "--exclude-from", list, "--exclude", "last"}, &o).ok());
  EXPECT_EQ(o.scan.exclude, (std::vector<std::string>{"first", "*.o", ".git",
                                                       "name with spaces  ", "*.tmp", "last"}));
}

// No pattern is longer than a path, and none holds a NUL, which no name
// can; a pipe is read like a file.
TEST(OptionsTest, ExcludeFromTakesOnlyListsOfNames) {
  // An empty expected message means success, as an ok Status gives empty text.
  node::TempDir dir;
  const std::string list = dir.path() + "/list";
  // A line of exactly PATH_MAX bytes is accepted and one byte more is refused, so the limit is
  // inclusive.
  const struct {
    std::string content;
    std::string message;
  } cases[] = {
      {"ok\n" + std::string(PATH_MAX, 'a') + "\n", ""},
      {"ok\n" + std::string(PATH_MAX + 1, 'a') + "\n",
       "cannot read '" + list + "': line 2 is longer than " + std::to_string(PATH_MAX) + " bytes"},
      {std::string("a\nb\nc\0d\n", 8), "cannot read '" + list + "': line 3 holds a NUL byte"},
  };
  // The same path is rewritten for each case, so each parse reads only that case's content.
  for (const auto& c : cases) {
    node::WriteFile(list, c.content);
    Options o;
    EXPECT_EQ(Parse({"--exclude-from", list}, &o).Text(), c.message) << c.content.size();
  }
  const std::string fifo = dir.path() + "/fifo";
  // Creates a named pipe, readable only by its owner, to show that --exclude-from reads pipes as
  // well as regular files.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for writing blocks until a reader opens it, so the writer must run on its own
  // thread while Parse opens and reads the other end.
  std::thread writer([&] { node::WriteFile(fifo, "*.o\n.git\n"); });
  Options o;
  ASSERT_TRUE(Parse({"--exclude-from", fifo}, &o).ok());
  // The writer is joined before the check, and its captured references stay valid until then.
  writer.join();
  EXPECT_EQ(o.scan.exclude, (std::vector<std::string>{"*.o", ".git"}));
}

// The same Options is used for both parses, so the second parse must clear -x and --exclude from
// the first and not just add to them.
TEST(OptionsTest, ParsingTwiceStartsAfresh) {
  Options o;
  ASSERT_TRUE(Parse({"-x", "--exclude", "a", "d1"}, &o).ok());
  ASSERT_TRUE(Parse({"d2"}, &o).ok());
  EXPECT_EQ(o.dir, "d2");
  EXPECT_FALSE(o.scan.one_file_system);
  EXPECT_TRUE(o.scan.exclude.empty());
}

// Only substrings are looked for, so the help text's layout and order can change without failing
// this test, but a renamed option cannot.
TEST(OptionsTest, HelpNamesEveryOption) {
  const std::string help = HelpText();
  for (const char* name : {"-o, --output=FILE", "-f, --file=FILE", "-x, --one-file-system",
                           "--exclude=PATTERN", "--exclude-from=FILE", "-j, --threads=N",
                           "--read-only", "--html=FILE", "--html-detail=FRACTION", "-h, --help", "--version", "Usage: tarvex [OPTION]... [DIR]"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(VersionText(), "tarvex 0.2.0\n");
}

}  // namespace
}  // namespace tarvex::cli
