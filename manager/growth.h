// The places of the tree that grew most since the baseline, for the
// growth report. Stateless: it reads the manager's tree and baseline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "manager/manager.h"
#include "tree/node.h"

namespace tarvex::node {

struct GrowthPlace {
  PathNode node;
  bool is_new = false;  // not in the baseline
  int64_t then = 0;     // its size then; 0 when new
  int64_t now = 0;      // its size now
  int64_t change = 0;   // now less then, held at the 64-bit limits
};

// The `n` places that grew most since the manager's baseline, the largest
// growth first and equal ones by path (ascending): every entry that grew,
// except a directory that grew for the most part (90 % or more of its
// growth) through one entry, which stands for it instead, drilled down the
// same way. Nothing without a baseline.
std::vector<GrowthPlace> GrowthPlaces(const NodeManager& manager, size_t n);

}  // namespace tarvex::node
