// --growth-report: the places that grew most since the baseline, as plain
// text for a cron mail. Stateless: it reads the manager's tree.
#pragma once

#include <cstddef>
#include <string>

#include "manager/manager.h"

namespace tarvex::cli {

// A line naming the baseline and its date, then, under a line of column
// titles, one line for each of the `n` places that grew most
// (node::GrowthPlaces): its size then ("new" when it is), its size now, its
// change and its path, the file names' control characters shown as
// pictures; or "Nothing grew." instead.
std::string GrowthReport(const node::NodeManager& manager, size_t n);

}  // namespace tarvex::cli
