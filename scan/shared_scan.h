// SharedScan: the concurrent scan of one process when several processes
// walk one tree together. Its workers are those of every scan; it takes
// work from outside (a directory listed elsewhere, whose children are still
// to be examined) and gives part of its own away on request.
//
// Ownership: a SharedScan owns its worker threads and joins them in Finish
// (or when destroyed); the tree it fills and the ScanControl stay the
// caller's and must outlive it. One thread, the caller's, uses the methods;
// the tree may be read there only where a method says so, until Finish.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scan/scan_options.h"
#include "tree/tree.h"
#include "utils/status.h"

namespace tarvex::node {

class ScanControl;

class SharedScan {
 public:
  // Workers examine nodes of `tree` as ScanWithOptions does, following
  // `options`; -x keeps to the file system of `top_path`, the top of the
  // whole walk, wherever in it this process works.
  SharedScan(Tree* tree, const std::string& top_path, const ScanOptions& options,
             ScanControl* control);
  ~SharedScan();
  SharedScan(const SharedScan&) = delete;
  SharedScan& operator=(const SharedScan&) = delete;

  // Starts the workers. The first examines `top`, a node without parent
  // holding the top's path, when one is given (kNoNode: none).
  void Start(NodeId top);

  // Hands the workers the children of `holder`, a node without parent that
  // the caller has given children (NodeUnscanned, named by their entries),
  // to examine through `dir_fd`, an open descriptor of the directory that
  // holds them, which the scan takes over and closes. `holder` gathers what
  // its children pass up, as their directory would.
  void Add(NodeId holder, int dir_fd);

  // Children not yet handed to any worker, taken away from the scan.
  struct Portion {
    NodeId dir = kNoNode;          // the directory they belong to
    std::vector<NodeId> children;  // no longer its children; never examined here
  };
  // Takes up to `max` children, about half of what is left, from the
  // directory nearest the top that has at least two still to examine (the
  // first of them stays). False when no directory has. The names of the
  // portion's nodes and of `dir` and its ancestors may be read until Finish.
  bool Give(size_t max, Portion* out);

  // True while a worker waits for work that this process does not have.
  bool Hungry() const;
  // True when every node handed to the scan has been examined and its
  // figures added: the workers wait for more.
  bool Idle() const;

  // Ends the workers; to be called once Idle. Then every figure is in the
  // tree. Fails when memory ran out.
  Status Finish();

 private:
  class Pool;
  std::unique_ptr<Pool> pool_;
};

}  // namespace tarvex::node
