// Baseline: an earlier snapshot of the tree, held as figures against the
// nodes of the current tree, for what changed since.
//
// Ownership: the NodeManager owns its one Baseline beside its tree. What the
// baseline holds is indexed by that tree's node numbers, and the manager has
// it follow every change of the tree; the snapshot's own tree is held only
// until it has been matched.
//
// Each node of the tree is new (the snapshot has no entry of its path), or
// the same entry as one of the snapshot, whose size then is held (8 bytes a
// node, and one byte for the state). An entry of the snapshot that is gone
// becomes a gone node: a node of the tree outside every child list, held
// under its parent, sized 0 and counted nowhere, so that no total of the
// tree changes. Only the top of a gone subtree becomes one: a gone
// directory holds its whole size then, and what was in it is not kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tree/sorted_children.h"
#include "tree/tree.h"
#include "utils/status.h"

namespace tarvex::node {

class Baseline {
 public:
  // Reads the snapshot in the file at `path`, in any form a load reads,
  // and takes the file's modification time as its date. Its tree is held
  // until the first Match. Standard input has no date: "-" is refused.
  Status Load(const std::string& path);

  // Matches the whole of `tree`, whose node 0 is its top, against the
  // snapshot: the tree Load read while it is held, else the file read
  // again (a failure is returned, and nothing is held any more). Entries
  // are matched by their paths below the two tops, and the tops with each
  // other whatever they are; two entries of one path are the same when
  // both are listed directories or neither is (else one is new, the other
  // gone). Throws std::bad_alloc.
  Status Match(Tree& tree);
  // `dir`, a node of `tree`, was scanned again into `fresh`, a node of the
  // same tree without parent that is about to take its place: matches
  // `fresh`'s subtree against what is held for `dir`'s. A directory that
  // was gone and is back has its entries counted new. Throws std::bad_alloc
  // (what is held is then unusable: the baseline must be dropped).
  void MatchRescan(Tree& tree, NodeId dir, NodeId fresh);
  // What is held for `old` made to hold for `compacted`, the same tree
  // renumbered. All or nothing: throws std::bad_alloc, and nothing changed.
  void MoveTo(const Tree& old, Tree& compacted);
  // `id`, below the top of `tree`, is about to leave it with everything
  // below it: it becomes a gone node of its parent when the snapshot has
  // it. Throws std::bad_alloc (nothing changed).
  void Dropping(Tree& tree, NodeId id);

  // The size the snapshot gives the node's entry: 0 for a new node.
  int64_t SizeThen(NodeId id) const { return id < held_.then.size() ? held_.then[id] : 0; }
  bool IsNew(NodeId id) const { return id >= held_.state.size() || held_.state[id] == kNew; }
  bool IsGone(NodeId id) const { return id < held_.state.size() && held_.state[id] == kGone; }
  // The gone nodes of the directory `dir`, and the sizes then, for its
  // rows.
  Earlier RowsOf(NodeId dir) const;

  const std::string& path() const { return path_; }
  // The file's modification time, in seconds since the epoch.
  int64_t date() const { return date_; }
  // Bytes held beside the tree: the sizes then, the states and the lists
  // of gone nodes (whose records are in the tree).
  size_t BytesUsed() const;

 private:
  enum State : uint8_t { kNew = 0, kSame = 1, kGone = 2 };
  struct Held {
    std::vector<int64_t> then;   // by node number
    std::vector<uint8_t> state;  // by node number, a State
    std::unordered_map<NodeId, std::vector<NodeId>> gone;  // by directory
    // Room for `n` nodes, taken exactly: the arrays are most of what a
    // baseline costs.
    void Fit(size_t n);
  };
  template <typename Source>
  friend class BaselineMatcher;

  Status ReadFile(std::unique_ptr<Tree>* out);

  std::string path_;
  int64_t date_ = 0;
  std::unique_ptr<Tree> snapshot_;  // read, not matched yet
  Held held_;
};

}  // namespace tarvex::node
