// Subtrees sent between the processes of a distributed walk: a node's
// figures and everything below it, written as a stream of records a chunk
// at a time, and read back below a node of another tree.
//
// Ownership: a SubtreeWriter reads a tree that it does not own and that
// must not change while it writes; a SubtreeReader adds nodes to a tree that
// it does not own. Both only keep their place in the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tree/tree.h"
#include "utils/status.h"

namespace tarvex::node {

// A portion of a directory's children that a process gave away: to which
// process, and its number among the portions that process gave.
struct Handout {
  int32_t receiver = 0;
  uint32_t seq = 0;
};
// The portions given away, by the directory they were taken from.
using HandoutMap = std::unordered_map<NodeId, std::vector<Handout>>;

class SubtreeWriter {
 public:
  // Writes the figures of `from` (for a holder, what its children passed
  // up), then its children and everything below them, each node with its
  // kind, size, count, name and the portions given away from it.
  SubtreeWriter(const Tree& tree, NodeId from, const HandoutMap& given);
  // Appends records to `out` until it holds `bytes` or more, or the
  // subtree is written. True while more remains to be written.
  bool Write(size_t bytes, std::string* out);

 private:
  void WriteRecord(NodeId node, std::string* out);

  const Tree& tree_;
  const HandoutMap& given_;
  NodeId from_;
  bool started_ = false;
  // The block being written: the children of `parent_`, from `next_` on.
  NodeId parent_ = kNoNode;
  NodeId next_ = kNoNode;
  std::vector<NodeId> expand_;  // children of the block that have children
  std::vector<NodeId> todo_;    // nodes whose blocks are still to write, the next last
};

// A portion given away from a node that was read: its subtree belongs
// below `node` of the reading tree.
struct Graft {
  int32_t giver = 0;
  Handout handout;
  NodeId node = kNoNode;
};

class SubtreeReader {
 public:
  // Reads what the process `sender` wrote below `parent` of `tree`: the
  // children become children of `parent` (after those it has), and the
  // figures are added to `parent` and every node above it.
  SubtreeReader(Tree* tree, NodeId parent, int32_t sender);
  // Reads one chunk as the writer made it; the portions given away from the
  // nodes read are appended to `grafts`. Fails on a chunk the writer did not
  // make: a record cut short, more than the subtree holds.
  // Throws std::bad_alloc.
  Status Read(std::string_view chunk, std::vector<Graft>* grafts);
  // True once the whole subtree has been read.
  bool Done() const { return started_ && left_ == 0 && todo_.empty(); }

 private:
  Tree* tree_;
  NodeId top_;
  int32_t sender_;
  bool started_ = false;
  // The block being read: `left_` more children of `parent_`, after `last_`.
  NodeId parent_ = kNoNode;
  NodeId last_ = kNoNode;
  uint32_t left_ = 0;
  std::vector<std::pair<NodeId, uint32_t>> expand_;  // read children that have children
  std::vector<std::pair<NodeId, uint32_t>> todo_;    // nodes whose blocks are still to read
};

}  // namespace tarvex::node
