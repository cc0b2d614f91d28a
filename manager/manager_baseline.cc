// The manager's comparison with an earlier snapshot: the baseline.
#include <new>

#include "manager/baseline.h"
#include "manager/manager.h"

namespace tarvex::node {

NodeManager::~NodeManager() = default;

// Loads into a new Baseline first, so a failed load or match leaves any current baseline in place
// and returns that failure.
Status NodeManager::SetBaseline(const std::string& path) {
  auto baseline = std::make_unique<Baseline>();
  if (Status st = baseline->Load(path); !st.ok()) return st;
  // Until the first scan or load the tree is a bare root, which the
  // snapshot waits for.
  if (generation_ > 0) {
    // Running out of memory while matching comes back as an error Status instead of an exception.
    try {
      if (Status st = baseline->Match(*tree_); !st.ok()) return st;
    } catch (const std::bad_alloc&) {
      return Status::Error("out of memory");
    }
    ++generation_;  // rows of gone entries
  }
  baseline_ = std::move(baseline);
  return Status();
}

// Returns an empty string when there is no baseline or the match succeeds. On failure the baseline
// is dropped and the message says why.
std::string NodeManager::CompareWholeTree() {
  if (!baseline_) return {};
  Status st;
  try {
    st = baseline_->Match(*tree_);
  } catch (const std::bad_alloc&) {
    st = Status::Error("out of memory");
  }
  return st.ok() ? std::string() : DropBaseline(st.Text());
}

std::string NodeManager::DropBaseline(const std::string& why) {
  baseline_.reset();
  return "no comparison with the baseline any more: " + why;
}

bool NodeManager::HasBaseline() const { return baseline_ != nullptr; }

const std::string& NodeManager::BaselinePath() const {
  // A function-local static, so the returned reference stays valid even when no baseline is set.
  static const std::string none;
  return baseline_ ? baseline_->path() : none;
}

int64_t NodeManager::BaselineDate() const { return baseline_ ? baseline_->date() : 0; }

namespace {

// Requires a non-null node from this manager's tree, so ids from another tree are never looked up.
bool OfTree(PathNode node, const Tree* tree) { return node && node.tree() == tree; }

}  // namespace

int64_t NodeManager::BaselineSize(PathNode node) const {
  if (!baseline_ || !OfTree(node, tree_.get())) return 0;
  return baseline_->SizeThen(node.id());
}

int64_t NodeManager::Change(PathNode node) const {
  if (!OfTree(node, tree_.get())) return 0;
  // With no baseline this is the current size. For example, 100 bytes now against 30 then gives
  // 70.
  return Saturate(WideSum{node.GetSize()} - BaselineSize(node));
}

bool NodeManager::IsNew(PathNode node) const {
  return baseline_ && OfTree(node, tree_.get()) && baseline_->IsNew(node.id());
}

bool NodeManager::IsGone(PathNode node) const {
  return baseline_ && OfTree(node, tree_.get()) && baseline_->IsGone(node.id());
}

Earlier NodeManager::RowsOf(PathNode dir) const {
  if (!baseline_ || !OfTree(dir, tree_.get())) return {};
  return baseline_->RowsOf(dir.id());
}

std::vector<PathNode> NodeManager::GoneChildren(PathNode dir) const {
  std::vector<PathNode> out;
  // Each gone id is wrapped with this tree. The result is empty when there is no baseline or the
  // node is foreign.
  for (NodeId g : RowsOf(dir).gone) out.push_back({tree_.get(), g});
  return out;
}

size_t NodeManager::BaselineBytes() const { return baseline_ ? baseline_->BytesUsed() : 0; }

}  // namespace tarvex::node
