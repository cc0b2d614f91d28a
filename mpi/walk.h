// The distributed walk: every process of a communicator scans part of one
// tree with its own threads, an idle process takes work from a busy one,
// and the walk ends when no process has any left.
//
// Ownership: the caller owns the WalkResult; the walk fills it. Only the
// thread that initialised MPI calls Walk, on every process of `comm` at
// once.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "mpi/subtree_stream.h"
#include "scan/scan_options.h"
#include "tree/tree.h"
#include "utils/status.h"

namespace tarvex::mpi {

// Entries examined so far, the sum of their lengths, and how many of them
// could not be read, on one process or all of them.
struct Counts {
  int64_t entries = 0;
  int64_t bytes = 0;
  int64_t unreadable = 0;
};

// What one process holds after the walk.
struct WalkResult {
  node::Tree tree;
  // On process 0 the top of the walk; kNoNode elsewhere.
  node::NodeId top = node::kNoNode;
  // The portions of work this process gave away, by the directory they
  // were taken from.
  node::HandoutMap given;
  // The portions it was given, by (giver, number): each a holder, a node
  // without parent whose children are the portion's and whose figures are
  // what they passed up.
  std::map<std::pair<int32_t, uint32_t>, node::NodeId> holders;
  Counts counts;  // this process's
};

// Walks the tree at `top_path` following `options`. On process 0,
// `progress`, when given, is called about ten times a second with the
// figures of every process so far.
Status Walk(MPI_Comm comm, const std::string& top_path, const node::ScanOptions& options,
            const std::function<void(const Counts&)>& progress, WalkResult* out);

}  // namespace tarvex::mpi
