#include "manager/manager.h"

#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <string>

#include "manager/baseline.h"
#include "tree/largest_files.h"

namespace tarvex::node {

namespace {

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What a node's subtree adds to its ancestors, summed exactly: in size,
// for a listed directory the sizes of every node below it that is not a
// listed directory (a directory's own length stays in its own size), for
// anything else its own size; in count, one for each listed directory and
// its own count for anything else.
struct PassedUp {
  WideSum size = 0;
  WideSum count = 0;
};

PassedUp SumPassedUp(const Tree& tree, NodeId node) {
  PassedUp sum;
  std::vector<NodeId> todo = {node};
  while (!todo.empty()) {
    NodeId n = todo.back();
    todo.pop_back();
    if (tree.Type(n) == NodeDir) {
      sum.count += 1;
      for (NodeId c = tree.FirstChild(n); c != kNoNode; c = tree.NextSibling(c)) {
        todo.push_back(c);
      }
    } else {
      sum.size += tree.Size(n);
      sum.count += tree.Count(n);
    }
  }
  return sum;
}

// `value` changed by `diff`, where its true value may lie beyond a limit it
// is held at; `recount` gives the true value anew. A change that leads
// further beyond the limit keeps it there.
template <typename Recount>
int64_t Changed(int64_t value, WideSum diff, Recount recount) {
  if (!AtLimit(value) || diff == 0) return Saturate(WideSum{value} + diff);
  if ((value > 0) == (diff > 0)) return value;
  return Saturate(recount());
}

// True when `path` names nothing any more: no entry, or one of the
// directories above it is gone.
bool Vanished(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// A directory's own length, which its total held at a limit no longer
// tells: read again from the file system (0 when it cannot be).
int64_t OwnLength(const Tree& tree, NodeId dir) {
  struct stat st;
  if (tree.Type(dir) != NodeDir || lstat(tree.Path(dir).c_str(), &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? st.st_size : 0;
}

// Changes the totals of `from` and every node above it by what a subtree
// below `from` passes up now less what it passed up before, and the size
// of `from` alone by the change of its own length; the subtree has changed
// already. A total held at a limit is summed anew from the nodes below it
// and its own length instead: its true value is lost.
void ChangeTotalsUp(Tree& tree, NodeId from, WideSum size_diff, WideSum count_diff,
                    WideSum disk_diff, WideSum own_length_diff = 0) {
  for (NodeId a = from; a != kNoNode; a = tree.Parent(a)) {
    std::optional<PassedUp> below;
    auto recount = [&]() -> const PassedUp& {
      if (!below) below = SumPassedUp(tree, a);
      return *below;
    };
    const Figures f = tree.GetFigures(a);
    const WideSum own_size_diff = size_diff + (a == from ? own_length_diff : 0);
    tree.SetSums(a, Changed(f.size, own_size_diff, [&] { return OwnLength(tree, a) + recount().size; }),
                 Changed(f.count, count_diff, [&] { return recount().count; }),
                 Saturate(WideSum{f.disk} + disk_diff));
  }
}

// What the scan threads allocated for themselves (their lists of files with
// several names, their name buffers) is freed into their own malloc arenas,
// which keep the pages unless told to give them back; a tree lives for a
// long time after its scan. Measured: 25 refreshes of /usr/lib hold 4 %
// more without this, under 2 % with it.
void GiveBackFreedMemory() { malloc_trim(0); }

// Both of two notices, or the one there is.
std::string Joined(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a + b;
  return a + "; " + b;
}

}  // namespace

NodeManager::NodeManager() : tree_(std::make_unique<Tree>()) { tree_->NewNode(""); }

std::unique_ptr<NodeManager> NewNodeManager() { return std::make_unique<NodeManager>(); }

bool NodeManager::SetRootPath(std::string_view path) {
  Root().SetPath(path);
  return Root().VaildPath();
}

bool NodeManager::VaildRoot() const { return Root().VaildPath(); }

Status NodeManager::Scan(ScanControl* control) {
  // ScanNewRoot tests the path as VaildRoot would, with the same failure.
  return ScanNewRoot(Root().GetPath(), control);
}

Status NodeManager::ScanNewRoot(std::string_view path, ScanControl* control) {
  if (!IsDirectoryPath(std::string(path))) return Status::Error("root path not vaild");
  ScanControl own;
  if (control == nullptr) control = &own;
  // Built aside: until it is complete the old tree stays as it was.
  Tree fresh;
  int64_t start = NowNanos();
  try {
    PathNode top = NewPathNode(fresh, path);
    if (Status st = ScanWithOptions(top, options_, control); !st.ok()) return st;
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
  ReplaceTree(std::move(fresh), NowNanos() - start);
  scan_notice_ = Joined(UnreadableNotice(control->Unreadable()), scan_notice_);
  GiveBackFreedMemory();
  return Status();
}

void NodeManager::ReplaceTree(Tree tree, int64_t scan_time) {
  *tree_ = std::move(tree);
  ClearMarks();
  current_ = 0;
  scan_time_ = scan_time;
  ++generation_;
  from_snapshot_ = false;
  // The old tree is gone first, so that matching holds two trees at most.
  scan_notice_ = CompareWholeTree();
  disk_recorded_ = true;
}

Status NodeManager::Refresh(ScanControl* control) { return RescanNode(current_, control); }

Status NodeManager::RescanNode(NodeId id, ScanControl* control) {
  PathNode dir(tree_.get(), id);
  PathNode parent = dir.GetParent();
  if (!parent) {
    // Gone at the top, the tree has nothing to show in its place: it stays.
    if (!VaildRoot() && Vanished(dir.GetPath())) {
      return Status::Error(dir.GetPath() + " no longer exists");
    }
    return Scan(control);
  }
  ScanControl own;
  if (control == nullptr) control = &own;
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
  // Every ancestor's true total changes by what the directory passes up
  // now less what it passed up before, taken exactly.
  const PassedUp before = SumPassedUp(*tree_, dir.id());
  const PassedUp after = SumPassedUp(*tree_, fresh);
  const Figures old_figures = tree_->GetFigures(dir.id());
  const Figures new_figures = tree_->GetFigures(fresh);
  const WideSum size_diff = after.size - before.size;
  const WideSum count_diff =
      WideSum{new_figures.count} - (AtLimit(old_figures.count) ? before.count : old_figures.count);
  const WideSum disk_diff = WideSum{new_figures.disk} - old_figures.disk;
  std::string baseline_notice;
  if (baseline_) {
    try {
      baseline_->MatchRescan(*tree_, dir.id(), fresh);
    } catch (const std::bad_alloc&) {
      baseline_notice = DropBaseline("out of memory");
    }
  }
  tree_->ReplaceWith(dir.id(), fresh);
  ChangeTotalsUp(*tree_, parent.id(), size_diff, count_diff, disk_diff);
  tree_->UpdateMtimesUp(parent.id());
  tree_->DropDetachedHardLinks();
  tree_->CountHardLinksOnce(0, tree_->HardLinks().size(), 1);
  // Gone, the directory is now what its scan recorded: an entry whose
  // status could not be read.
  const std::string path = dir.GetPath();
  scan_notice_ = tree_->Type(dir.id()) != NodeDir && Vanished(path) ? path + " no longer exists"
                                                                     : UnreadableNotice(control->Unreadable());
  scan_notice_ = Joined(scan_notice_, baseline_notice);
  scan_time_ = elapsed;
  ++generation_;
  AfterChange();
  GiveBackFreedMemory();
  return Status();
}

void NodeManager::DropSubtree(NodeId id, int64_t parent_length_change, int64_t parent_mtime) {
  const NodeId parent = tree_->Parent(id);
  for (NodeId n = current_; n != kNoNode; n = tree_->Parent(n)) {
    if (n == id) current_ = parent;
  }
  // As in a refresh, disk usage is counted in full while the subtree goes,
  // and each file once again after.
  tree_->CountHardLinksOnce(0, tree_->HardLinks().size(), -1);
  const PassedUp gone = SumPassedUp(*tree_, id);
  const Figures figures = tree_->GetFigures(id);
  const WideSum count = AtLimit(figures.count) ? gone.count : figures.count;
  if (baseline_) {
    try {
      baseline_->Dropping(*tree_, id);
    } catch (const std::bad_alloc&) {
      // The entry then leaves no gone row behind: nothing else is wrong.
    }
  }
  tree_->Detach(id);
  // A directory's own length stays in its own size alone.
  ChangeTotalsUp(*tree_, parent, -gone.size, -count, -WideSum{figures.disk}, parent_length_change);
  if (parent_mtime != kNoMtime) tree_->SetOwnMtime(parent, parent_mtime);
  tree_->UpdateMtimesUp(parent);
  tree_->DropDetachedHardLinks();
  tree_->CountHardLinksOnce(0, tree_->HardLinks().size(), 1);
  ++generation_;
  AfterChange();
}

void NodeManager::AfterChange() {
  if (hold_changes_ > 0) return;
  PruneMarks();
  CompactWhenWorthIt();
}

void NodeManager::CompactWhenWorthIt() {
  size_t garbage = tree_->Garbage();
  size_t live = tree_->NodeCount() - garbage;
  // A sixteenth keeps the memory of a tree refreshed again and again within
  // a few percent of a freshly scanned one.
  if (garbage * 16 <= live) return;
  try {
    // Copies, so that a failed compaction leaves every number as it was.
    NodeId current = current_;
    std::vector<NodeId> marks = marks_;
    std::vector<NodeId*> keep = {&current};
    for (NodeId& m : marks) keep.push_back(&m);
    Tree compact = tree_->Compact(0, std::move(keep));
    if (baseline_) baseline_->MoveTo(*tree_, compact);
    *tree_ = std::move(compact);
    current_ = current;
    std::sort(marks.begin(), marks.end());
    marks_ = std::move(marks);
    ++generation_;  // every node has a new number
  } catch (const std::bad_alloc&) {
    // The detached nodes stay until a later attempt; nothing is lost.
  }
}

Status NodeManager::GoIn(std::string_view pathName) {
  return GoIn(GetCurrentNode().GetChild(pathName));
}

Status NodeManager::GoIn(PathNode child) {
  if (IsGone(child)) return Status::Error(kGoneEntry);
  if (!child || child.tree() != tree_.get() || child.GetParent() != GetCurrentNode()) {
    return Status::Error("children not found");
  }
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

Status NodeManager::GoTo(PathNode dir) {
  if (!dir || dir.tree() != tree_.get() || IsGone(dir)) return Status::Error(kDeleteNotInTree);
  // A detached node is no longer below the top.
  NodeId n = dir.id();
  while (n != 0 && n != kNoNode) n = tree_->Parent(n);
  if (n != 0) return Status::Error(kDeleteNotInTree);
  if (dir.GetType() != NodeDir) return Status::Error("not a directory");
  current_ = dir.id();
  return Status();
}

std::vector<PathNode> NodeManager::LargestFiles(PathNode dir, size_t n, bool disk) const {
  std::vector<PathNode> out;
  for (NodeId id : node::LargestFiles(*tree_, dir.id(), n, disk)) out.push_back({tree_.get(), id});
  return out;
}

std::vector<PathNode> NodeManager::GetChildrenWithSorted() const {
  return SortedChildren(GetCurrentNode(), ChildOrder::kSize).All();
}

}  // namespace tarvex::node
