/*
 * Checks how configuration files and the command line combine into one Options. The fixture writes
 * a system file and a user file into a temporary directory for each case. It then calls
 * ParseCommandLine with those two paths, so the real locations are never read, and ConfigFiles is
 * tested separately by setting the environment. The cases cover the order of override, messages
 * that name the file and line, the options a file may not give, and the handling of absent,
 * unreadable and non-regular files.
 */
#include "cli/config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "testing/test_tree.h"

namespace tarvex::cli {
namespace {

// The system's file and the user's, written for each case.
class ConfigTest : public ::testing::Test {
 protected:
  // Both files are rewritten on each call, so a call sees only the text it is given. A
  // null-terminated argv is then built with "tarvex" as argv[0]. `words` is taken by value because
  // argv points into its strings, which must live until ParseCommandLine returns.
  Status Parse(const std::string& system, const std::string& user, std::vector<std::string> words,
               Options* out) {
    node::WriteFile(system_, system);
    node::WriteFile(user_, user);
    words.insert(words.begin(), "tarvex");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return ParseCommandLine(static_cast<int>(words.size()), argv.data(), {system_, user_}, out);
  }
  node::TempDir dir_;
  // Declared after dir_, so dir_ is constructed before these initializers call its path().
  const std::string system_ = dir_.path() + "/tarvex.conf";
  const std::string user_ = dir_.path() + "/config";
};

// One row: its description, the two files' text, the command-line words after argv[0], and the
// expected thread count, exclude list and read_only; the rows that set no thread count expect 0.
struct Case {
  const char* what;
  std::string system, user;
  std::vector<std::string> words;
  int threads;
  std::vector<std::string> exclude;
  bool read_only = false;
};

TEST_F(ConfigTest, FilesThenTheCommandLine) {
  // In the first row the user's file sets threads after the system's, so 5 wins, while both
  // exclude lines are kept in reading order; its padded '--threads=5' and tab-indented comment
  // exercise the trimming. In the fourth row --no-config leaves the files' read-only and exclude
  // unread. In the fifth, '--thr' is accepted as the only option starting that way.
  const std::vector<Case> cases = {
      {"the user's file after the system's",
       "--threads 3\n--exclude=*.o\n",
       "# my settings\n\n   --threads=5  \n\t# indented comment\n--exclude my dir\n",
       {},
       5,
       {"*.o", "my dir"}},
      {"the command line after both", "--threads 3\n", "--threads=5\n--read-only\n", {"-j", "2"}, 2, {}, true},
      {"a list grows from every source", "--exclude=a\n", "--exclude b\n", {"--exclude=c", "dir"}, 0,
       {"a", "b", "c"}},
      {"--no-config reads neither", "--threads 3\n", "--read-only\n--exclude=x\n", {"--no-config", "-j4"}, 4, {}},
      {"abbreviations and a value with '=' in it", "", "--thr 7\n--exclude a=b\n", {}, 7, {"a=b"}},
      {"no files at all", "", "", {}, 0, {}},
  };
  for (const Case& c : cases) {
    Options o;
    Status st = Parse(c.system, c.user, c.words, &o);
    ASSERT_TRUE(st.ok()) << c.what << ": " << st.Text();
    EXPECT_EQ(o.scan.threads, c.threads) << c.what;
    EXPECT_EQ(o.scan.exclude, c.exclude) << c.what;
    EXPECT_EQ(o.read_only, c.read_only) << c.what;
  }
}

// Options without a short form are given once each through the user's file, while 'dir' on the
// command line still becomes the operand.
TEST_F(ConfigTest, EveryOptionOfTheTableIsAccepted) {
  Options o;
  ASSERT_TRUE(Parse("", "--export-format=ncdu\n--no-color\n--exclude-caches\n--exclude-kernfs\n"
                    "--one-file-system\n--disk-usage\n",
                    {"dir"}, &o)
                  .ok());
  EXPECT_EQ(o.export_format, Options::ExportFormat::kNcdu);
  EXPECT_TRUE(o.no_color);
  EXPECT_TRUE(o.scan.exclude_caches);
  EXPECT_TRUE(o.scan.exclude_kernfs);
  EXPECT_TRUE(o.scan.one_file_system);
  EXPECT_TRUE(o.disk_usage);
  EXPECT_EQ(o.dir, "dir");
}

TEST_F(ConfigTest, ABadLineNamesItsFileAndLine) {
  // Each pair is a user-file text and the message that follows its path. Blank and comment lines
  // are counted, so the fourth line of the second text is reported as 4. '--ex' is ambiguous
  // because exclude, exclude-from, export-format, exclude-caches and exclude-kernfs all start with
  // it. The last three pairs are words that only the command line may give.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-x", ":1: not a long option: '-x'"},
      {"\n\n# fine\none-file-system", ":4: not a long option: 'one-file-system'"},
      {"--", ":1: not a long option: '--'"},
      {"---x", ":1: not a long option: '---x'"},
      {"--=x", ":1: not a long option: '--=x'"},
      {"--read-only\n--bogus", ":2: unrecognized option '--bogus'"},
      {"--ex=a", ":1: option '--ex' is ambiguous"},
      {"--exclude", ":1: option '--exclude' requires an argument"},
      {"--read-only yes", ":1: option '--read-only' doesn't allow an argument"},
      {"--threads=0", ":1: invalid number of threads: '0' (1 to 1024)"},
      {"--export-format json", ":1: invalid export format: 'json' (tarvex or ncdu)"},
      {"--help", ":1: '--help' is for the command line only"},
      {"--version", ":1: '--version' is for the command line only"},
      {"--no-config", ":1: '--no-config' is for the command line only"},
  };
  for (const auto& [text, message] : cases) {
    Options o;
    EXPECT_EQ(Parse("", text, {}, &o).Text(), user_ + message) << text;
    // The system's file is read first and stops the reading.
    EXPECT_EQ(Parse(text, "--bogus", {}, &o).Text(), system_ + message) << text;
    // Neither is read for an answer that needs none, nor with --no-config.
    EXPECT_TRUE(Parse("", text, {"--help"}, &o).ok()) << text;
    // --help ends the parse before any file is opened, so the bad text has no effect and the
    // action is the only result.
    EXPECT_EQ(o.action, Options::Action::kHelp);
    EXPECT_TRUE(Parse("", text, {"--no-config"}, &o).ok()) << text;
  }
  // A wrong command line is told as such, before any file is read.
  Options o;
  // The bad command-line word is reported without any path, even though the user's file is also
  // bad.
  EXPECT_EQ(Parse("", "--bogus", {"--nope"}, &o).Text(), "unrecognized option '--nope'");
}

TEST_F(ConfigTest, AFileThatCannotBeReadIsAnError) {
  Options o;
  node::WriteFile(system_, "");
  // A directory where the user's file should be fails the stat check; the system file is empty, so
  // reading reaches it.
  ASSERT_EQ(mkdir(user_.c_str(), 0755), 0);
  std::vector<std::string> words = {"tarvex"};
  std::vector<char*> argv = {words[0].data(), nullptr};
  EXPECT_EQ(ParseCommandLine(1, argv.data(), {system_, user_}, &o).Text(), user_ + ": not a regular file");
  // A file that is not there holds nothing.
  EXPECT_TRUE(ParseCommandLine(1, argv.data(), {dir_.path() + "/none", dir_.path() + "/no/such"}, &o).ok());
  // Neither does one behind a directory closed to the user (another's home
  // under sudo -u), but one the user may see and not read is an error.
  node::TempDir open_dir;
  ASSERT_EQ(chmod(open_dir.path().c_str(), 0755), 0);
  const std::string secret = open_dir.path() + "/config";
  node::WriteFile(secret, "--read-only\n");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  // Closing dir_ to others makes stat of the system path fail with EACCES for nobody, which counts
  // as absent. open_dir stays searchable, so `secret` is found there but cannot be opened.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  const std::string hidden = dir_.path() + "/tarvex.conf";
  // The two results are joined with '|'. The expected value shows the first text empty, since the
  // absent file is no error, and the second a permission error.
  const std::string said = node::RunAsNobody([&] {
    Options in_child;
    std::string out = ParseCommandLine(1, argv.data(), {hidden}, &in_child).Text() + "|";
    return out + ParseCommandLine(1, argv.data(), {secret}, &in_child).Text();
  });
  EXPECT_EQ(said, "|" + secret + ": Permission denied");
}

// Where the files are looked for.
TEST(ConfigFilesTest, SystemFirstThenTheUsersByTheEnvironment) {
  struct Env {
    std::optional<std::string> xdg, home;
    std::vector<std::string> files;
  };
  // std::nullopt means unset and "" means set but empty: XDG wins over HOME, an empty or unset XDG
  // falls back to HOME, and with both unset only the system file remains.
  const std::vector<Env> cases = {
      {"/x/conf", "/home/u", {"/etc/tarvex.conf", "/x/conf/tarvex/config"}},
      {"", "/home/u", {"/etc/tarvex.conf", "/home/u/.config/tarvex/config"}},
      {std::nullopt, "/home/u", {"/etc/tarvex.conf", "/home/u/.config/tarvex/config"}},
      {std::nullopt, std::nullopt, {"/etc/tarvex.conf"}},
  };
  // The caller's values are restored after the loop because setenv changes the whole test process.
  // They are copied into strings, since a pointer from getenv may not survive later setenv calls.
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  const std::optional<std::string> saved_xdg = old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
  const std::optional<std::string> saved_home = old_home ? std::optional<std::string>(old_home) : std::nullopt;
  auto set = [](const char* name, const std::optional<std::string>& v) {
    if (v) {
      setenv(name, v->c_str(), 1);
    } else {
      unsetenv(name);
    }
  };
  for (const Env& e : cases) {
    set("XDG_CONFIG_HOME", e.xdg);
    set("HOME", e.home);
    EXPECT_EQ(ConfigFiles(), e.files) << e.xdg.value_or("(unset)") << " " << e.home.value_or("(unset)");
  }
  set("XDG_CONFIG_HOME", saved_xdg);
  set("HOME", saved_home);
}

}  // namespace
}  // namespace tarvex::cli
