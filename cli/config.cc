/*
 * Finds and reads the configuration files. ConfigFiles lists the paths in the order their options
 * apply. ReadConfigFile turns each option line of one file into a single command-line word, paired
 * with its line number. Nothing is applied here: the caller passes the words to the option parser
 * in that order.
 */
#include "cli/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace tarvex::cli {

namespace {

// getline has already removed the newline, but a '\r' left by CRLF line endings still reaches Trim
// and is dropped with the other blanks.
constexpr std::string_view kBlanks = " \t\r";

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // An all-blank view gives an empty one; otherwise the span from the first to the last non-blank
  // is kept, e.g. "  --x \t" gives first 2, last 4, length 3, so "--x".
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// An unset variable and one set to the empty string are both treated as absent, so
// XDG_CONFIG_HOME="" falls back to HOME.
const char* NonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

std::vector<std::string> ConfigFiles() {
  std::vector<std::string> files = {kSystemConfig};
  if (const char* xdg = NonEmptyEnv("XDG_CONFIG_HOME")) {
    files.push_back(std::string(xdg) + "/tarvex/config");
  } else if (const char* home = NonEmptyEnv("HOME")) {
    files.push_back(std::string(home) + "/.config/tarvex/config");
  }
  return files;
}

Status ReadConfigFile(const std::string& path, std::vector<ConfigOption>* out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // Not there, or behind a directory closed to this user (another
    // user's home, run through sudo -u): nothing to read.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return Status();
    return Status::FromErrno(path, errno);
  }
  // A FIFO would hang every start, a directory says nothing.
  if (!S_ISREG(st.st_mode)) return Status::Error(path + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::FromErrno(path, errno);
  int number = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    const std::string_view line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    auto refuse = [&](const std::string& why) {
      return Status::Error(path + ":" + std::to_string(number) + ": " + why);
    };
    // The third character must start a name, which refuses '-x', a bare '--', '---x' and '--=x'.
    if (line.size() <= 2 || line.substr(0, 2) != "--" || line[2] == '-' || line[2] == '=') {
      return refuse("not a long option: '" + std::string(line) + "'");
    }
    // "--name value" is "--name=value"; the value may hold blanks itself.
    const size_t end = line.find_first_of(std::string_view("= \t"));
    std::string word(line);
    if (end != std::string_view::npos && line[end] != '=') {
      // Whichever of '=', space or tab comes first decides the split. '--exclude   my dir' becomes
      // '--exclude=my dir', and '--exclude a=b' splits at the blank, keeping 'a=b' as the value.
      // '--x=a b' already has '=' first and is kept whole.
      word = std::string(line.substr(0, end)) + "=" + std::string(Trim(line.substr(end)));
    }
    out->push_back({std::move(word), number});
  }
  if (in.bad()) return Status::FromErrno(path, errno);
  return Status();
}

}  // namespace tarvex::cli
