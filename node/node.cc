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

PathNode::~PathNode() {
  if (children_ == nullptr) return;
  // Children in other arenas may outlive this node through references of
  // their own; their back-link must not point at freed memory.
  NodeArena* mine = NodeArena::Of(this);
  for (PathNode* c : children_->items) {
    if (NodeArena::Of(c) != mine) c->parent_ = nullptr;
  }
  delete children_;
}

NodeRef PathNode::Ref() { return NodeArena::Of(this)->RefTo(this); }

std::span<PathNode* const> PathNode::Children() const {
  if (children_ == nullptr) return {};
  return children_->items;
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
  if (children_ == nullptr) children_ = new ChildList;
  NodeArena* mine = NodeArena::Of(this);
  NodeArena* theirs = NodeArena::Of(child.get());
  if (theirs != mine) {
    auto& keeps = children_->keeps;
    bool kept = std::any_of(keeps.begin(), keeps.end(),
                            [&](const auto& k) { return k.get() == theirs; });
    if (!kept) keeps.push_back(theirs->shared_from_this());
  }
  child->parent_ = this;
  for (PathNode*& c : children_->items) {
    if (SamePath(c, child->GetPath())) {
      // The replaced child is no longer held here; its back-link must not
      // outlive this node.
      if (c != child.get()) c->parent_ = nullptr;
      c = child.get();
      return;
    }
  }
  children_->items.push_back(child.get());
}

void PathNode::flushNode(int64_t diff_size, int64_t diff_count) {
  for (PathNode* n = this; n != nullptr; n = n->parent_) {
    n->size_ += diff_size;
    n->count_ += diff_count;
  }
}

void PathNode::ClearWithoutFlush() {
  if (children_ == nullptr) return;
  // Breadth-first list of all descendants; walking it backwards takes every
  // subtree apart before the node above it, so releasing a node's children
  // (and the arenas it keeps) never frees a node still to be visited.
  std::vector<PathNode*> order(children_->items.begin(), children_->items.end());
  for (size_t i = 0; i < order.size(); ++i) {
    for (PathNode* c : order[i]->Children()) order.push_back(c);
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    PathNode* n = *it;
    n->parent_ = nullptr;
    delete n->children_;
    n->children_ = nullptr;
  }
  delete children_;
  children_ = nullptr;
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
