// PathNode: one entry of the scanned tree, with its figures and its children.
//
// Memory: trees reach millions of nodes, so a node holds no per-node heap
// objects of its own. Nodes and their path bytes live in a NodeArena shared
// by every node that one scan or one load created; a NodeRef is a
// std::shared_ptr that points at one node but shares ownership of its whole
// arena. So a node that the tree has detached stays valid while anything
// refers to it, and a whole scan's memory goes at once when nothing does.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/status.h"

namespace tarvex::node {

// A node's kind. Kept as a plain signed integer because a snapshot file may
// carry any value, which must survive a load and a save unchanged.
using PathNodeType = int64_t;
inline constexpr PathNodeType NodeDir = 0;        // directory whose entries were listed
inline constexpr PathNodeType NodeFile = 1;       // regular file
inline constexpr PathNodeType NodeOther = 2;      // anything else, or unreadable
inline constexpr PathNodeType NodeUnscanned = 3;  // created, not yet examined

enum StoreType : int64_t { StoreGzip = 0, StoreJSON = 1, StoreJSONIndent = 2 };

class PathNode;
class NodeArena;
struct ChildList;
using NodeRef = std::shared_ptr<PathNode>;

// A new unlinked node: the given path, no children, size 0, count 0,
// kind NodeUnscanned. It owns a small arena of its own.
NodeRef NewPathNode(std::string_view path);

class PathNode {
 public:
  PathNode(const PathNode&) = delete;
  PathNode& operator=(const PathNode&) = delete;

  std::string_view GetPath() const { return {path_, path_len_}; }
  int64_t GetSize() const { return size_; }
  int64_t GetCount() const { return count_; }
  PathNodeType GetType() const { return node_type_; }
  // The parent back-link: owns nothing, null at the root and once detached.
  PathNode* GetParent() const { return parent_; }

  // The child held under the full path `path`, or null.
  NodeRef GetChild(std::string_view path) const;
  // Every child once, in no defined order.
  std::vector<NodeRef> GetChildren() const;
  // The children without taking shared ownership: valid while this node
  // keeps them (until it is cleared or the tree changes).
  std::span<PathNode* const> Children() const;
  size_t ChildCount() const { return Children().size(); }

  // Makes `child` a child of this node under its own path (replacing any
  // child held under that path) and sets its parent link. This node keeps the
  // child's arena alive from then on.
  void linkChild(const NodeRef& child);

  // Adds the differences to this node and every ancestor up to the root.
  // Takes no lock: during a scan the scan's totals lock guards every call.
  void flushNode(int64_t diff_size, int64_t diff_count);

  // Detaches every descendant: each keeps its own path and figures but has no
  // parent and no children afterwards. This node's own fields stay as they are.
  // Iterative, so a tree of any depth is taken apart without deep recursion.
  void ClearWithoutFlush();

  // True when the status of `path`, not following a final symbolic link,
  // can be read and reports a directory.
  bool VaildPath() const;

  // Examines this node from its full path: reads its status, sets kind, size
  // and count, and for a directory lists it and creates its children.
  // Always succeeds: problems are recorded as NodeOther.
  Status ScanPath();

  // Scans this node and everything below it with at most `maxWorker` tasks
  // examining nodes at once (the processor count when below 1), adding every
  // node's figures to its ancestors. Returns when every task has finished.
  Status FastChanIterScanNode(int maxWorker);

  // Snapshot conversions: the node and all its descendants as JSON text.
  Status MarshalJSON(std::string* out) const;
  Status MarshalJSONIndent(std::string* out) const;
  // Replaces this node's path, figures and children with the JSON value in
  // `text`; on failure the node is left as it was. The parent link stays.
  Status UnmarshalJSON(std::string_view text);
  // Writes this subtree to `savedPath` in the given encoding.
  Status ToJSON(const std::string& savedPath, int64_t savedType) const;
  // Replaces this node's content with the tree stored in `savedPath`.
  // All or nothing: on failure the tree is left exactly as it was.
  Status FromJSON(const std::string& savedPath, int64_t savedType);

  // Sets the path text (the root's path, from the user).
  void SetPath(std::string_view path);

  // A shared reference to this node (keeps its arena alive).
  NodeRef Ref();
  NodeRef Ref() const { return const_cast<PathNode*>(this)->Ref(); }

 private:
  friend class NodeArena;
  friend struct NodeBuilder;
  PathNode(const char* path, uint32_t path_len)
      : path_(path), path_len_(path_len) {}
  ~PathNode() = default;
  // True when every node below lives in one arena that nothing but this
  // node's children list refers to.
  bool NothingBelowIsShared() const;

  const char* path_;       // NUL-terminated, in the arena's byte storage
  uint32_t path_len_;
  PathNode* parent_ = nullptr;
  ChildList* children_ = nullptr;  // null while there are no children
  int64_t size_ = 0;
  int64_t count_ = 0;
  PathNodeType node_type_ = NodeUnscanned;
};

}  // namespace tarvex::node
