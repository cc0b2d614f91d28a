// Runs an operation in a forked child, for tests that must survive a hang
// and measure the memory that the operation alone takes. Nothing is shared
// with the caller but the outcome.
#pragma once

#include <functional>
#include <string>

#include "utils/status.h"

namespace tarvex::node {

struct ChildOutcome {
  bool finished = false;  // false: killed, by the time limit or a crash
  bool ok = false;
  std::string text;       // the operation's error text
  long peak_growth = 0;   // peak resident bytes above those before the operation
};

// Forks, runs `op` in the child with `seconds` to finish, and reports how it
// went. The child's high-water mark of resident memory is reset just before
// `op`, so only what `op` takes counts.
ChildOutcome RunInChild(const std::function<Status()>& op, unsigned seconds);

}  // namespace tarvex::node
