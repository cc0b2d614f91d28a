#include "node/manager.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <new>

namespace tarvex::node {

namespace {

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The order of the browser's rows: true when a comes before b.
bool ShownBefore(const Tree& tree, NodeId a, NodeId b) {
  if (tree.rec(a).size != tree.rec(b).size) return tree.rec(a).size > tree.rec(b).size;
  return tree.CompareSiblingPaths(a, b) > 0;
}

// What a node's subtree adds to its ancestors: for a listed directory the
// sizes of every node below it that is not a listed directory (a
// directory's own length stays in its own size); for anything else its
// own size.
int64_t SizePassedUp(const Tree& tree, NodeId node) {
  if (tree.Type(node) != NodeDir) return tree.rec(node).size;
  int64_t sum = 0;
  std::vector<NodeId> todo;
  for (NodeId c = tree.rec(node).first_child; c != kNoNode; c = tree.rec(c).next_sibling) {
    todo.push_back(c);
  }
  while (!todo.empty()) {
    NodeId n = todo.back();
    todo.pop_back();
    if (tree.Type(n) == NodeDir) {
      for (NodeId c = tree.rec(n).first_child; c != kNoNode; c = tree.rec(c).next_sibling) {
        todo.push_back(c);
      }
    } else {
      sum += tree.rec(n).size;
    }
  }
  return sum;
}

// The scan threads' listing buffers are freed in their own malloc arenas,
// which keep the pages unless told to give them back; a tree lives for a
// long time after its scan.
void GiveBackFreedMemory() { malloc_trim(0); }

}  // namespace

NodeManager::NodeManager() : tree_(std::make_unique<Tree>()) { tree_->NewNode(""); }

std::unique_ptr<NodeManager> NewNodeManager() { return std::make_unique<NodeManager>(); }

bool NodeManager::SetRootPath(std::string_view path) {
  Root().SetPath(path);
  return Root().VaildPath();
}

bool NodeManager::VaildRoot() const { return Root().VaildPath(); }

Status NodeManager::Scan(ScanControl* control) {
  if (!VaildRoot()) return Status::Error("root path not vaild");
  return ScanNewRoot(Root().GetPath(), control);
}

Status NodeManager::ScanNewRoot(std::string_view path, ScanControl* control) {
  if (!IsDirectoryPath(std::string(path))) return Status::Error("root path not vaild");
  // Built aside: until it is complete the old tree stays as it was.
  Tree fresh;
  int64_t start = NowNanos();
  try {
    PathNode top = NewPathNode(fresh, path);
    if (Status st = ScanWithOptions(top, options_, control); !st.ok()) return st;
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
  int64_t elapsed = NowNanos() - start;
  *tree_ = std::move(fresh);
  current_ = 0;
  scan_time_ = elapsed;
  from_snapshot_ = false;
  GiveBackFreedMemory();
  return Status();
}

Status NodeManager::Refresh(ScanControl* control) { return RescanNode(current_, control); }

Status NodeManager::RescanNode(NodeId id, ScanControl* control) {
  PathNode dir(tree_.get(), id);
  PathNode parent = dir.GetParent();
  if (!parent) return Scan(control);
  // The directory is scanned again below a node of its own, so that the old
  // subtree stays whole until the new one is complete.
  const Tree::Mark mark = tree_->GetMark();
  int64_t start = NowNanos();
  NodeId fresh = kNoNode;
  Status st;
  try {
    fresh = tree_->NewNode(dir.GetPath());
    st = ScanWithOptions(PathNode(tree_.get(), fresh), options_, control);
  } catch (const std::bad_alloc&) {
    st = Status::Error("out of memory");
  }
  if (!st.ok()) {
    tree_->Rollback(mark);
    return st;
  }
  int64_t elapsed = NowNanos() - start;
  // A file may have names inside the directory and outside it: disk usage
  // is counted in full while the subtrees change places, and each file
  // once again after.
  const size_t links = tree_->HardLinks().size();
  tree_->CountHardLinksOnce(0, mark.links, -1);
  tree_->CountHardLinksOnce(mark.links, links, -1);
  const int64_t old_size = SizePassedUp(*tree_, dir.id());
  const int64_t new_size = SizePassedUp(*tree_, fresh);
  const Figures old_figures = tree_->GetFigures(dir.id());
  const Figures new_figures = tree_->GetFigures(fresh);
  tree_->ReplaceWith(dir.id(), fresh);
  tree_->AddUp(parent.id(), {new_size - old_size, new_figures.count - old_figures.count,
                             new_figures.disk - old_figures.disk});
  tree_->DropDetachedHardLinks();
  tree_->CountHardLinksOnce(0, tree_->HardLinks().size(), 1);
  scan_time_ = elapsed;
  CompactWhenWorthIt();
  GiveBackFreedMemory();
  return Status();
}

void NodeManager::DropSubtree(NodeId id, int64_t parent_length_change) {
  const NodeId parent = tree_->rec(id).parent;
  for (NodeId n = current_; n != kNoNode; n = tree_->rec(n).parent) {
    if (n == id) current_ = parent;
  }
  // As in a refresh, disk usage is counted in full while the subtree goes,
  // and each file once again after.
  tree_->CountHardLinksOnce(0, tree_->HardLinks().size(), -1);
  const Figures gone = tree_->GetFigures(id);
  tree_->AddUp(parent, {-SizePassedUp(*tree_, id), -gone.count, -gone.disk});
  tree_->Detach(id);
  tree_->DropDetachedHardLinks();
  tree_->CountHardLinksOnce(0, tree_->HardLinks().size(), 1);
  // A directory's own length stays in its own size alone.
  tree_->AddFigures(parent, {parent_length_change, 0, 0});
  CompactWhenWorthIt();
}

void NodeManager::CompactWhenWorthIt() {
  size_t garbage = tree_->Garbage();
  size_t live = tree_->NodeCount() - garbage;
  // A sixteenth keeps the memory of a tree refreshed again and again within
  // a few percent of a freshly scanned one.
  if (garbage * 16 <= live) return;
  try {
    *tree_ = tree_->Compact(0, {&current_});
  } catch (const std::bad_alloc&) {
    // The detached nodes stay until a later attempt; nothing is lost.
  }
}

Status NodeManager::GoIn(std::string_view pathName) {
  PathNode child = GetCurrentNode().GetChild(pathName);
  if (!child) return Status::Error("children not found");
  if (child.GetType() != NodeDir) return Status::Error("not a directory");
  current_ = child.id();
  return Status();
}

Status NodeManager::GoOut() {
  PathNode parent = GetCurrentNode().GetParent();
  if (!parent) return Status::Error("you can't go out of root");
  current_ = parent.id();
  return Status();
}

std::vector<PathNode> NodeManager::GetChildrenWithSorted() const {
  std::vector<PathNode> list = GetCurrentNode().GetChildren();
  const Tree& tree = *tree_;
  std::sort(list.begin(), list.end(),
            [&](PathNode a, PathNode b) { return ShownBefore(tree, a.id(), b.id()); });
  return list;
}

}  // namespace tarvex::node
