// PathNode: one entry of a scanned tree, with its figures and its children.
//
// Ownership: a PathNode is a small handle (a tree and a node number) that
// owns nothing; the Tree owns the node. It is copied by value and stays
// valid until its tree is rebuilt (see tree.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tree/tree.h"
#include "utils/status.h"

namespace tarvex::node {

struct ScanControl;

enum StoreType : int64_t { StoreGzip = 0, StoreJSON = 1, StoreJSONIndent = 2 };

class PathNode {
 public:
  PathNode() = default;  // no node
  PathNode(Tree* tree, NodeId id) : tree_(tree), id_(id) {}

  explicit operator bool() const { return id_ != kNoNode; }
  bool operator==(const PathNode& other) const = default;
  bool operator==(std::nullptr_t) const { return id_ == kNoNode; }

  Tree* tree() const { return tree_; }
  NodeId id() const { return id_; }

  // The full path, made from the names up to the top.
  std::string GetPath() const { return tree_->Path(id_); }
  // The entry's name, or the whole path for a node that holds it.
  std::string_view GetName() const { return tree_->Name(id_); }
  int64_t GetSize() const { return tree_->Size(id_); }
  int64_t GetCount() const { return tree_->Count(id_); }
  // Bytes of disk space, each inode counted once below a directory; 0 in
  // a tree loaded from a snapshot, which does not record it.
  int64_t GetDiskUsage() const { return tree_->DiskUsage(id_); }
  // The newest modification time of the entry and of everything below it,
  // in seconds since the epoch (a directory's own time included: creating
  // or removing an entry changes it); kNoMtime where it is not known,
  // which is everywhere in a tree whose Tree::HasMtimes is false.
  int64_t GetMtime() const { return tree_->Mtime(id_); }
  PathNodeType GetType() const { return tree_->Type(id_); }
  // The parent back-link: null at the top and once detached.
  PathNode GetParent() const { return {tree_, tree_->Parent(id_)}; }

  // Walking the children in no defined order: the first, then each one's
  // next sibling, until a null node.
  PathNode FirstChild() const { return {tree_, tree_->FirstChild(id_)}; }
  PathNode NextSibling() const { return {tree_, tree_->NextSibling(id_)}; }
  size_t ChildCount() const;

  // The child held under the full path `path`, or a null node.
  PathNode GetChild(std::string_view path) const;
  // Every child once, in no defined order.
  std::vector<PathNode> GetChildren() const;

  // Makes `child`, a node of the same tree, a child of this node (replacing
  // any child held under the same path) and sets its parent link.
  void linkChild(PathNode child) const { tree_->Link(id_, child.id_); }

  // Adds the differences to this node and every ancestor up to the top,
  // held at the limits of the 64-bit range. Takes no lock.
  void flushNode(int64_t diff_size, int64_t diff_count) const {
    tree_->AddUp(id_, {diff_size, diff_count, 0});
  }

  // Detaches every descendant. This node's own fields stay as they are;
  // the detached nodes are no longer part of anything.
  void ClearWithoutFlush() const { tree_->DetachChildren(id_); }

  // True when the status of the path, not following a final symbolic link,
  // can be read and reports a directory.
  bool VaildPath() const;

  // The scan's operations on a node, defined in scan/ (tarvex_scan).
  //
  // Examines this node from its full path: reads its status, sets kind, size
  // and count, and for a directory lists it and creates its children.
  // Problems with the entry are recorded as NodeOther, not reported.
  Status ScanPath() const;

  // Scans this node and everything below it with at most `maxWorker` tasks
  // examining nodes at once (the processor count when below 1), adding every
  // node's figures to its ancestors. Returns when every task has finished;
  // fails only when memory runs out or `control` asks it to stop (the tree
  // is then incomplete). `control`, when given, also receives the progress.
  Status FastChanIterScanNode(int maxWorker, ScanControl* control = nullptr) const;

  // Snapshot conversions, defined in snapshot/ (tarvex_snapshot): the node
  // and all its descendants as JSON text.
  Status MarshalJSON(std::string* out) const;
  Status MarshalJSONIndent(std::string* out) const;
  // Replaces this node's path, figures and children with the JSON value in
  // `text`; on failure the node is left as it was. The parent link stays.
  Status UnmarshalJSON(std::string_view text) const;
  // Writes this subtree to `savedPath` in the given encoding.
  Status ToJSON(const std::string& savedPath, int64_t savedType) const;
  // Replaces this node's content with the tree stored in `savedPath`.
  // All or nothing: on failure the tree is left exactly as it was.
  Status FromJSON(const std::string& savedPath, int64_t savedType) const;

  // Sets the path text (the root's path, from the user). The children keep
  // their own paths.
  void SetPath(std::string_view path) const { tree_->SetPath(id_, path); }

 private:
  Tree* tree_ = nullptr;
  NodeId id_ = kNoNode;
};

// True when the status of `path`, not following a final symbolic link, can
// be read and reports a directory.
bool IsDirectoryPath(const std::string& path);

// A new node of `tree` with the given path, no parent and no children,
// size 0, count 0 and kind NodeUnscanned. Throws std::bad_alloc.
inline PathNode NewPathNode(Tree& tree, std::string_view path) {
  return {&tree, tree.NewNode(path)};
}

// For test messages: the node's path, or "(none)".
std::ostream& operator<<(std::ostream& os, const PathNode& node);

}  // namespace tarvex::node
