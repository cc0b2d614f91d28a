// 'b': a shell in the directory shown, the browser waiting until it ends.
// Holds functions only; the child process is waited for before they return.
#pragma once

#include <string>
#include <vector>

#include "utils/status.h"

namespace tarvex::tui {

inline constexpr const char* kShellReadOnly = "read-only: no shell is started";

// The shell to run: $SHELL when it names a program by an absolute path,
// else /bin/sh (a relative name would be looked for in the directory
// browsed, which anyone may have filled).
std::string ShellPath();

// The shell's environment: `environ` with PWD set to `path` and
// TARVEX_LEVEL one more than in `environ` (1 when it is unset or not a
// count), so that a prompt can tell it runs inside the browser.
std::vector<std::string> ShellEnvironment(char** environ, const std::string& path);

// Runs `shell` in the directory open at `dir_fd` with `env`, and waits for
// it to end. Meanwhile Ctrl-C and Ctrl-\ typed at the terminal reach the
// shell, not the browser; afterwards the browser's process group has the
// terminal's foreground again, whatever the shell left. Fails only when the
// shell cannot be started; how it ends is its own business.
Status RunShell(const std::string& shell, int dir_fd, const std::vector<std::string>& env);

}  // namespace tarvex::tui
