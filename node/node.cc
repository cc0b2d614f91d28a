#include "node/node.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "node/arena.h"

namespace tarvex::node {

namespace {

bool SamePath(const PathNode* n, std::string_view path) {
  std::string_view p = n->GetPath();
  return p.size() == path.size() && std::memcmp(p.data(), path.data(), p.size()) == 0;
}

}  // namespace

NodeRef NewPathNode(std::string_view path) {
  auto arena = NodeArena::Create();
  NodeArena::Cursor cursor(arena.get());
  PathNode* node = cursor.NewNode(path);
  return NodeRef(std::move(arena), node);
}

NodeRef PathNode::Ref() { return NodeArena::Of(this)->RefTo(this); }

std::span<PathNode* const> PathNode::Children() const {
  if (children_ == nullptr) return {};
  return children_->span();
}

NodeRef PathNode::GetChild(std::string_view path) const {
  for (PathNode* c : Children()) {
    if (SamePath(c, path)) return c->Ref();
  }
  return nullptr;
}

std::vector<NodeRef> PathNode::GetChildren() const {
  std::vector<NodeRef> out;
  out.reserve(ChildCount());
  for (PathNode* c : Children()) out.push_back(c->Ref());
  return out;
}

void PathNode::linkChild(const NodeRef& child) {
  NodeArena* mine = NodeArena::Of(this);
  if (children_ == nullptr) children_ = mine->NewChildList(4);
  NodeArena* theirs = NodeArena::Of(child.get());
  if (theirs != mine) NodeArena::Keep(this, children_, theirs);
  child->parent_ = this;
  for (PathNode*& c : std::span<PathNode*>(children_->items, children_->size)) {
    if (SamePath(c, child->GetPath())) {
      // The replaced child is no longer held here; its back-link must not
      // outlive this node.
      if (c != child.get()) c->parent_ = nullptr;
      c = child.get();
      return;
    }
  }
  mine->Append(children_, child.get());
}

void PathNode::flushNode(int64_t diff_size, int64_t diff_count) {
  for (PathNode* n = this; n != nullptr; n = n->parent_) {
    n->size_ += diff_size;
    n->count_ += diff_count;
  }
}

void PathNode::ClearWithoutFlush() {
  if (children_ == nullptr) return;
  if (NothingBelowIsShared()) {
    // Nobody can see the nodes below: their arena just goes.
    NodeArena::DropChildren(this);
    return;
  }
  // Breadth-first list of all descendants; walking it backwards takes every
  // subtree apart before the node above it, so letting go of a node's
  // children (and the arenas it keeps) never frees a node still to be visited.
  std::vector<PathNode*> order(Children().begin(), Children().end());
  for (size_t i = 0; i < order.size(); ++i) {
    for (PathNode* c : order[i]->Children()) order.push_back(c);
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    (*it)->parent_ = nullptr;
    NodeArena::DropChildren(*it);
  }
  NodeArena::DropChildren(this);
}

bool PathNode::NothingBelowIsShared() const {
  if (children_->keeps == nullptr || children_->keeps->size() != 1) return false;
  const std::shared_ptr<NodeArena>& arena = children_->keeps->front();
  if (arena.use_count() != 1 || arena->HoldsForeignChildren()) return false;
  return std::all_of(Children().begin(), Children().end(),
                     [&](const PathNode* c) { return NodeArena::Of(c) == arena.get(); });
}

bool PathNode::VaildPath() const {
  struct stat st;
  if (path_len_ == 0 || lstat(path_, &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

void PathNode::SetPath(std::string_view path) {
  const char* copy = NodeArena::Of(this)->CopyString(path);
  path_ = copy;
  path_len_ = static_cast<uint32_t>(path.size());
}

}  // namespace tarvex::node
