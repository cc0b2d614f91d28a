// The configuration files: the long options a user always types, one per
// line, read before the command line. Plain values; nothing is kept.
#pragma once

#include <string>
#include <vector>

#include "utils/status.h"

namespace tarvex::cli {

inline constexpr const char* kSystemConfig = "/etc/tarvex.conf";

// The files to read, in the order their options apply: /etc/tarvex.conf,
// then the user's own ($XDG_CONFIG_HOME/tarvex/config, or
// ~/.config/tarvex/config when that variable is unset or empty). An option
// that holds one value takes the last one given, so the user's file wins
// over the system's, and the command line, read after both, over both.
std::vector<std::string> ConfigFiles();

// One option of a configuration file, as one command-line word
// ("--name" or "--name=value"), and the line it stands on.
struct ConfigOption {
  std::string word;
  int line = 0;
};

// The options in the file at `path`. A file that does not exist, or that
// lies in a directory this user may not search, holds none; one that
// exists but cannot be read is an error. Blank lines and lines whose first character other than a blank is
// '#' are skipped; every other line holds one long option, "--name",
// "--name=value" or "--name value" (the value is the rest of the line, so
// it may hold spaces), blanks around the line left out. A line of any
// other form is refused as "PATH:LINE: ...".
Status ReadConfigFile(const std::string& path, std::vector<ConfigOption>* out);

}  // namespace tarvex::cli
