// BuildTree owns putting a planned tree on disk; the plan stays the caller's.
#pragma once

#include <cstdint>

#include "bench/tree_plan.h"

namespace tarvex::bench {

// Makes the plan's entries inside the open, empty directory DIRFD, files
// sparse. Returns the sum of lstat st_size over every entry made and DIRFD's
// own directory. Throws std::system_error on the first failure.
int64_t BuildTree(const TreePlan& plan, int dirfd);

}  // namespace tarvex::bench
