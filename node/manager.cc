#include "node/manager.h"

#include <algorithm>
#include <chrono>

#include "node/arena.h"

namespace tarvex::node {

namespace {
int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

NodeManager::NodeManager() : root_(NewPathNode("")), current_(root_) {}

std::unique_ptr<NodeManager> NewNodeManager() { return std::make_unique<NodeManager>(); }

bool NodeManager::SetRootPath(std::string_view path) {
  root_->SetPath(path);
  return root_->VaildPath();
}

bool NodeManager::VaildRoot() const { return root_->VaildPath(); }

Status NodeManager::Scan() {
  if (!VaildRoot()) return Status::Error("root path not vaild");
  // The scan cannot fail once the root is valid, so `current` can let go of
  // the old tree first; with no one looking at it, it is freed at once.
  current_ = root_;
  root_->ClearWithoutFlush();
  int64_t start = NowNanos();
  if (Status err = ScanWithOptions(root_.get(), options_); !err.ok()) return err;
  scan_time_ = NowNanos() - start;
  return Status();
}

namespace {
// The order of the browser's rows: true when a comes before b.
bool ShownBefore(const PathNode& a, const PathNode& b) {
  if (a.GetSize() != b.GetSize()) return a.GetSize() > b.GetSize();
  // string_view compares as unsigned bytes, a proper prefix being smaller.
  return a.GetPath() > b.GetPath();
}

// What a listed directory's subtree adds to its ancestors: the sizes of every
// node below it that is not a listed directory (a directory's own length
// stays in its own size), and its count.
int64_t SizePassedUp(const PathNode& dir) {
  int64_t sum = 0;
  std::vector<const PathNode*> todo(dir.Children().begin(), dir.Children().end());
  while (!todo.empty()) {
    const PathNode* n = todo.back();
    todo.pop_back();
    if (n->GetType() == NodeDir) {
      todo.insert(todo.end(), n->Children().begin(), n->Children().end());
    } else {
      sum += n->GetSize();
    }
  }
  return sum;
}
}  // namespace

Status NodeManager::Refresh() {
  PathNode* parent = current_->GetParent();
  if (parent == nullptr) return Scan();
  PathNode* dir = current_.get();
  int64_t old_size = dir->GetType() == NodeDir ? SizePassedUp(*dir) : dir->GetSize();
  int64_t old_count = dir->GetCount();
  dir->ClearWithoutFlush();
  parent->flushNode(-old_size, -old_count);
  // Examined afresh, as the scan examines a node it has just created; the
  // scan adds the new figures to every ancestor itself.
  NodeBuilder::SetFigures(dir, NodeUnscanned, 0, 0);
  int64_t start = NowNanos();
  if (Status err = ScanWithOptions(dir, options_); !err.ok()) return err;
  scan_time_ = NowNanos() - start;
  return Status();
}

Status NodeManager::GoIn(std::string_view pathName) {
  NodeRef child = current_->GetChild(pathName);
  if (child == nullptr) return Status::Error("children not found");
  if (child->GetType() != NodeDir) return Status::Error("not a directory");
  current_ = std::move(child);
  return Status();
}

Status NodeManager::GoOut() {
  PathNode* parent = current_->GetParent();
  if (parent == nullptr) return Status::Error("you can't go out of root");
  current_ = parent->Ref();
  return Status();
}

std::vector<NodeRef> NodeManager::GetChildrenWithSorted() const {
  std::vector<NodeRef> list = current_->GetChildren();
  std::sort(list.begin(), list.end(),
            [](const NodeRef& a, const NodeRef& b) { return ShownBefore(*a, *b); });
  return list;
}

}  // namespace tarvex::node
