/*
 * Keeps the nodes of one tree packed in three regions: 28-byte records, 36-byte extensions and
 * name bytes. Store decides on each write whether a node's figures fit its record or need an
 * extension. Extend then takes over the record's size field as the extension number, and its last
 * eight bytes as the node's own time. Paths are rebuilt by walking parent links up to a node that
 * holds its whole path. Link, Detach and ReplaceWith rewire the sibling lists and count what they
 * cut loose as garbage, which Compact leaves out when it copies a subtree breadth-first into a new
 * Tree.
 */
#include "tree/tree.h"

#include <algorithm>
#include <deque>
#include <new>
#include <utility>

#include "tree/name_filter.h"

namespace tarvex::node {

namespace {

// An int64_t in two consecutive 32-bit fields of a packed record.
int64_t GetWide(const uint32_t* at) {
  // The record is packed to 4 bytes, so its two 32-bit halves need not be 8-aligned; memcpy reads
  // them without a misaligned int64_t access.
  int64_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
void PutWide(uint32_t* at, int64_t v) { std::memcpy(at, &v, sizeof v); }

// Inclusive of UINT32_MAX: a file of exactly 4294967296 bytes fails and needs an extension.
bool FitsSmall(int64_t v) { return v >= 0 && v <= int64_t{UINT32_MAX}; }

}  // namespace

Tree::Tree(Tree&& other) noexcept { *this = std::move(other); }

Tree& Tree::operator=(Tree&& other) noexcept {
  // Without this guard, a self-move would clear odd_types_ and links_ right after moving them into
  // themselves.
  if (this == &other) return *this;
  nodes_ = std::move(other.nodes_);
  names_ = std::move(other.names_);
  exts_ = std::move(other.exts_);
  odd_types_ = std::move(other.odd_types_);
  // A moved-from map is valid but unspecified, so it is cleared to leave the source an empty tree;
  // the same goes for links_ below.
  other.odd_types_.clear();
  links_ = std::move(other.links_);
  other.links_.clear();
  // std::atomic cannot be moved, so the count is taken out of the source, which is left at 0.
  garbage_.store(other.garbage_.exchange(0));
  has_mtimes_ = std::exchange(other.has_mtimes_, false);
  return *this;
}

void Tree::Extend(NodeId id) {
  if (Extended(id)) return;
  // The figures must be read before the record's fields are overwritten below, since they may live
  // only in those fields.
  const Figures f = GetFigures(id);
  const uint64_t offset = exts_.Allocate(sizeof(Extension));
  const uint64_t number = offset / sizeof(Extension);
  // The extension number must fit the 32-bit small_size field that holds it from now on.
  if (number > UINT32_MAX) throw std::bad_alloc();
  new (exts_.At(offset)) Extension{f.size, f.count, f.disk, f.mtime, kNoNode};
  Record& r = rec(id);
  r.small_size = static_cast<uint32_t>(number);
  PutWide(&r.small_blocks, f.mtime);  // a record without children has only its own
  // Set last: once the bit is on, Size, Mtime and the rest read the extension, never the record.
  r.name |= kExtendedBit;
}

void Tree::Store(NodeId id, const Figures& f, int64_t own) {
  if (!Extended(id)) {
    // The record holds one time, the node's own and its newest at once,
    // and a count of 0 or 1.
    const bool time_fits = f.mtime == kNoMtime || (f.mtime >= 0 && f.mtime < kNoTime32);
    // Only a node whose own time equals its newest fits the record. Example: disk 4096 stores 8
    // blocks, while disk 1000 (not a multiple of 512) or size 5 GiB goes to an extension. An
    // extended node never returns to the record form.
    if (own == f.mtime && time_fits && FitsSmall(f.size) && (f.count == 0 || f.count == 1) &&
        f.disk % 512 == 0 && FitsSmall(f.disk / 512)) {
      Record& r = rec(id);
      r.small_size = static_cast<uint32_t>(f.size);
      r.small_blocks = static_cast<uint32_t>(f.disk / 512);
      r.small_mtime = f.mtime == kNoMtime ? kNoTime32 : static_cast<uint32_t>(f.mtime);
      r.name = f.count == 1 ? r.name | kOneBit : r.name & ~kOneBit;
      return;
    }
    // Extend copies the old figures, which the lines below then overwrite.
    Extend(id);
  }
  Extension& e = ext(id);
  e.size = f.size;
  e.count = f.count;
  e.disk = f.disk;
  e.mtime = f.mtime;
  // The own time takes the record's last eight bytes, which hold no figures once the node is
  // extended.
  PutWide(&rec(id).small_blocks, own);
}

Figures Tree::GetFigures(NodeId id) const {
  if (Extended(id)) {
    const Extension& e = ext(id);
    return {e.size, e.count, e.disk, e.mtime};
  }
  return {Size(id), Count(id), DiskUsage(id), Mtime(id)};
}

int64_t Tree::OwnMtime(NodeId id) const {
  return Extended(id) ? GetWide(&rec(id).small_blocks) : Mtime(id);
}

void Tree::SetOwnMtime(NodeId id, int64_t mtime) {
  if (Extended(id)) {
    PutWide(&rec(id).small_blocks, mtime);
    return;
  }
  // Without an extension a node has no children: its own time is its newest.
  Figures f = GetFigures(id);
  f.mtime = mtime;
  Store(id, f, mtime);
}

NodeId Tree::AllocateNodes(size_t n) {
  uint64_t offset = nodes_.Allocate(n * sizeof(Record));
  uint64_t first = offset / sizeof(Record);
  // The last new id is first + n - 1; it must stay below kNoNode, which is reserved to mean no
  // node.
  if (first + n >= kNoNode) throw std::bad_alloc();  // ids are 32 bits
  return static_cast<NodeId>(first);
}

uint64_t Tree::NameBits(uint64_t offset, size_t length) {
  // The offset must fit in the name field's 40 bits.
  if (offset > kOffsetMask) throw std::bad_alloc();
  return offset | (uint64_t{length} << kOffsetBits);
}

uint64_t Tree::StoreName(std::string_view text) {
  // Bits 0 read back as length 0, so Name gives an empty view without touching the region.
  if (text.empty()) return 0;
  // Lengths up to 16382 fit the 14-bit field; kLongName itself is the marker for a length kept in
  // front of the bytes.
  if (text.size() < kLongName) {
    uint64_t offset = names_.Allocate(text.size());
    std::memcpy(names_.At(offset), text.data(), text.size());
    return NameBits(offset, text.size());
  }
  // A long name keeps its length in the eight bytes in front of it.
  uint64_t offset = names_.Allocate(sizeof(uint64_t) + text.size());
  uint64_t length = text.size();
  std::memcpy(names_.At(offset), &length, sizeof length);
  std::memcpy(names_.At(offset + sizeof length), text.data(), text.size());
  // The offset points past the length prefix; Name reads the length from the eight bytes before
  // it.
  return NameBits(offset + sizeof length, kLongName);
}

std::string_view Tree::Name(NodeId id) const {
  uint64_t bits = rec(id).name;
  uint64_t offset = bits & kOffsetMask;
  uint64_t length = (bits & kLengthMask) >> kOffsetBits;
  if (length == 0) return {};
  if (length == kLongName) std::memcpy(&length, names_.At(offset - sizeof length), sizeof length);
  return {names_.At(offset), static_cast<size_t>(length)};
}

std::string_view Tree::WholeOrLongOwnName(NodeId id) const {
  const std::string_view name = Name(id);
  return HoldsWholePath(id) ? LastName(name) : name;
}

NodeId Tree::NewNode(std::string_view path) {
  NodeId id = AllocateNodes(1);
  new (&rec(id)) Record{};
  // The zeroed record's name is replaced by the path, the whole-path bit and the kind.
  rec(id).name = StoreName(path) | kWholeBit | (uint64_t{NodeUnscanned} << kTypeShift);
  return id;
}

void Tree::AppendPath(NodeId id, std::string* out) const {
  // Deep trees are common enough that the chain goes on the heap.
  std::vector<NodeId> chain;
  NodeId top = id;
  // The walk stops at a node holding its whole path or at one without a parent. Example: "/a"
  // (whole), then child "b" and grandchild "c" give the chain [c, b] and the path "/a/b/c".
  while (!HoldsWholePath(top) && rec(top).parent != kNoNode) {
    chain.push_back(top);
    top = rec(top).parent;
  }
  out->append(Name(top));
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out->push_back('/');
    out->append(Name(*it));
  }
}

std::string Tree::Path(NodeId id) const {
  std::string out;
  AppendPath(id, &out);
  return out;
}

void Tree::HoldWholePath(NodeId id, std::string_view path) {
  uint64_t name = StoreName(path);
  // The count, extension and kind bits stay; the old name bytes stay in the region, unreferenced.
  rec(id).name = name | (rec(id).name & kKeptWithName) | kWholeBit;
}

void Tree::SetPath(NodeId id, std::string_view path) {
  // The base path is taken before `id` changes, and the children are fixed first, since their
  // derived paths would follow `id`'s new path.
  const std::string base = Path(id);
  for (NodeId c = FirstChild(id); c != kNoNode; c = rec(c).next_sibling) {
    if (!HoldsWholePath(c)) HoldWholePath(c, base + "/" + std::string(Name(c)));
  }
  HoldWholePath(id, path);
}

void Tree::SetPathBelow(NodeId id, std::string_view parent_path, std::string_view path) {
  size_t n = parent_path.size();
  // Example: with parent "/a", "/a/b" stores "b"; "/ab", "/a" and "/a/" are stored whole.
  bool extends = path.size() > n + 1 && path[n] == '/' && path.substr(0, n) == parent_path;
  uint64_t name = StoreName(extends ? path.substr(n + 1) : path);
  rec(id).name = name | (rec(id).name & kKeptWithName) | (extends ? 0 : kWholeBit);
}

int Tree::CompareSiblingPaths(NodeId a, NodeId b) const {
  // Siblings that both derive their paths share the prefix "parent/", so comparing their names
  // gives the same order without building either path.
  if (!HoldsWholePath(a) && !HoldsWholePath(b) && rec(a).parent == rec(b).parent) {
    return Name(a).compare(Name(b));
  }
  return Path(a).compare(Path(b));
}

PathNodeType Tree::Type(NodeId id) const {
  uint64_t code = (rec(id).name & kTypeMask) >> kTypeShift;
  if (code != kOddType) return static_cast<PathNodeType>(code);
  // Code 0x7F is the marker for a kind kept in odd_types_; at() throws if the map lacks the entry.
  return odd_types_.at(id);
}

void Tree::SetType(NodeId id, PathNodeType type) {
  const uint64_t bits = rec(id).name;
  bool was_odd = ((bits & kTypeMask) >> kTypeShift) == kOddType;
  // Kinds below 0 or from 127 up go to the map. Example: -1 or 200 store code 127 in the record.
  bool odd = type < 0 || type >= static_cast<PathNodeType>(kOddType);
  // The map is touched only when the old or the new kind is odd, so ordinary kinds cost no lookup.
  if (was_odd || odd) {
    if (odd) {
      odd_types_[id] = type;
    } else {
      odd_types_.erase(id);
    }
  }
  uint64_t code = odd ? kOddType : static_cast<uint64_t>(type);
  rec(id).name = (bits & ~kTypeMask) | (code << kTypeShift);
}

void Tree::Link(NodeId parent, NodeId child) {
  // The child keeps its path wherever it is linked.
  if (!HoldsWholePath(child)) HoldWholePath(child, Path(child));
  // The child is unlinked from its old parent's list first, so a relink under the same parent does
  // not find it in the search below.
  if (NodeId old = rec(child).parent; old != kNoNode) {
    NodeId* link = FirstChildLink(old);
    while (*link != child) link = &rec(*link).next_sibling;
    *link = rec(child).next_sibling;
  }
  const std::string path = Path(child);
  NodeId* link = FirstChildLink(parent);
  while (*link != kNoNode && Path(*link) != path) link = &rec(*link).next_sibling;
  // The replaced sibling's place in the list goes to `child`; the replaced node itself is cut
  // loose and counted as garbage.
  if (NodeId replaced = *link; replaced != kNoNode && replaced != child) {
    rec(child).next_sibling = rec(replaced).next_sibling;
    rec(replaced).parent = kNoNode;
    rec(replaced).next_sibling = kNoNode;
    garbage_.fetch_add(1, std::memory_order_relaxed);
  } else {
    // No sibling had this path: `link` is the end of the list, and the child is appended there.
    rec(child).next_sibling = kNoNode;
  }
  *link = child;
  rec(child).parent = parent;
}

void Tree::DetachChildren(NodeId id) {
  // Depth first through the parent links, so that no memory is needed and
  // a tree of any depth goes: each node is cut loose once its own children
  // have been.
  NodeId n = FirstChild(id);
  while (n != kNoNode) {
    if (FirstChild(n) != kNoNode) {
      n = FirstChild(n);
      continue;
    }
    NodeId next = rec(n).next_sibling;
    NodeId up = rec(n).parent;
    rec(n).parent = kNoNode;
    rec(n).next_sibling = kNoNode;
    garbage_.fetch_add(1, std::memory_order_relaxed);
    if (next != kNoNode) {
      n = next;
    } else {
      // Each node with a child was made an extension by FirstChildLink, so ext() is valid here.
      // Example: `id` → A → B goes B, A, then ends at `id`, adding 2 to the garbage count.
      ext(up).first_child = kNoNode;  // it had children: it has an extension
      // `id` itself is never cut, and it keeps its own parent.
      n = up == id ? kNoNode : up;
    }
  }
}

void Tree::Detach(NodeId id) {
  DetachChildren(id);
  const NodeId parent = rec(id).parent;
  if (parent == kNoNode) return;
  NodeId* link = FirstChildLink(parent);
  while (*link != id) link = &rec(*link).next_sibling;
  *link = rec(id).next_sibling;
  rec(id).parent = kNoNode;
  rec(id).next_sibling = kNoNode;
  // This counts `id` itself; DetachChildren has counted its descendants.
  garbage_.fetch_add(1, std::memory_order_relaxed);
}

void Tree::ReplaceWith(NodeId target, NodeId source) {
  // The target's children go first, because MoveChildren requires that `to` have none.
  DetachChildren(target);
  MoveChildren(source, target);
  Store(target, GetFigures(source), OwnMtime(source));
  SetType(target, Type(source));
  // The same name bytes, with the target's own kind and figure bits.
  const uint64_t name_bits = kOffsetMask | kLengthMask;
  // The kept bits are the ones Store and SetType have just set for the source's figures and kind.
  rec(target).name = (rec(source).name & name_bits) | (rec(target).name & kKeptWithName) | kWholeBit;
  garbage_.fetch_add(1, std::memory_order_relaxed);  // the source itself
}

void Tree::UpdateMtimesUp(NodeId id) {
  for (NodeId n = id; n != kNoNode; n = rec(n).parent) {
    if (!Extended(n)) continue;  // no children: its newest is its own
    int64_t newest = OwnMtime(n);
    for (NodeId c = FirstChild(n); c != kNoNode; c = rec(c).next_sibling) {
      if (const int64_t m = Mtime(c); m > newest) newest = m;
    }
    // Unchanged above the first node, unchanged further up.
    if (newest == ext(n).mtime && n != id) return;
    ext(n).mtime = newest;
  }
}

void Tree::MoveChildren(NodeId from, NodeId to) {
  const NodeId first = FirstChild(from);
  if (first == kNoNode) return;
  ext(from).first_child = kNoNode;
  *FirstChildLink(to) = first;
  for (NodeId c = first; c != kNoNode; c = rec(c).next_sibling) rec(c).parent = to;
}

void Tree::Rollback(Mark mark) {
  // Records at or after the mark are dropped, and so are the odd kinds kept for them. The garbage
  // count stays as it is.
  NodeId first_dropped = static_cast<NodeId>(mark.nodes / sizeof(Record));
  std::erase_if(odd_types_, [&](const auto& kv) { return kv.first >= first_dropped; });
  if (links_.size() > mark.links) links_.resize(mark.links);
  nodes_.Truncate(mark.nodes);
  names_.Truncate(mark.names);
  exts_.Truncate(mark.extensions);
}

Tree Tree::Compact(NodeId top, std::vector<NodeId*> keep) const {
  // A copy, so its node fields can be rewritten like `keep` and the links outside the subtree
  // dropped at the end.
  std::vector<HardLink> links = links_;
  for (HardLink& l : links) keep.push_back(&l.node);
  std::unordered_map<NodeId, std::vector<NodeId*>> wanted;
  // Several pointers may name one node; each of them is rewritten.
  for (NodeId* id : keep) wanted[*id].push_back(id);
  for (NodeId* id : keep) *id = kNoNode;  // stays so unless met below
  Tree out;
  auto copy = [&](NodeId from, NodeId to) {
    // Node 0 is the new root, whose path cannot be derived without its parent, so it holds its
    // path whole.
    bool whole = HoldsWholePath(from) || to == 0;  // the top's parent is not copied
    out.rec(to).name = out.StoreName(whole ? Path(from) : Name(from)) | (whole ? kWholeBit : 0);
    out.SetType(to, Type(from));
    out.Store(to, GetFigures(from), OwnMtime(from));
    if (auto it = wanted.find(from); it != wanted.end()) {
      for (NodeId* id : it->second) *id = to;
    }
  };
  NodeId root = out.AllocateNodes(1);
  new (&out.rec(root)) Record{};
  copy(top, root);
  // Breadth first, so that each node's children are numbered together.
  std::deque<std::pair<NodeId, NodeId>> todo = {{top, root}};
  std::vector<NodeId> kids;
  while (!todo.empty()) {
    auto [from, to] = todo.front();
    todo.pop_front();
    kids.clear();
    for (NodeId c = FirstChild(from); c != kNoNode; c = rec(c).next_sibling) kids.push_back(c);
    if (kids.empty()) continue;
    NodeId first = out.AllocateNodes(kids.size());
    for (size_t i = 0; i < kids.size(); ++i) {
      NodeId n = first + static_cast<NodeId>(i);
      new (&out.rec(n)) Record{};
      out.rec(n).parent = to;
      out.rec(n).next_sibling = i + 1 < kids.size() ? n + 1 : kNoNode;
      copy(kids[i], n);
      todo.emplace_back(kids[i], n);
    }
    *out.FirstChildLink(to) = first;
  }
  std::erase_if(links, [](const HardLink& l) { return l.node == kNoNode; });
  out.links_ = std::move(links);
  out.has_mtimes_ = has_mtimes_;
  return out;
}

void Tree::AddHardLinks(const std::vector<HardLink>& links) {
  links_.insert(links_.end(), links.begin(), links.end());
}

void Tree::DropDetachedHardLinks() {
  std::erase_if(links_, [this](const HardLink& l) { return rec(l.node).parent == kNoNode; });
}

void Tree::CountHardLinksOnce(size_t first, size_t end, int sign) {
  // Sorted as a copy, so links_ keeps its order while the names of one file become adjacent.
  std::vector<HardLink> group(links_.begin() + static_cast<ptrdiff_t>(first),
                              links_.begin() + static_cast<ptrdiff_t>(end));
  std::sort(group.begin(), group.end(), [](const HardLink& a, const HardLink& b) {
    return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
  });
  std::vector<NodeId> above;
  for (size_t i = 0; i < group.size();) {
    size_t j = i + 1;
    while (j < group.size() && group[j].dev == group[i].dev && group[j].ino == group[i].ino) ++j;
    if (j - i > 1) {
      // Every ancestor of every name, once per name below it.
      above.clear();
      for (size_t k = i; k < j; ++k) {
        // A directory holding c names of the file turns up c times, once per name below it.
        for (NodeId a = rec(group[k].node).parent; a != kNoNode; a = rec(a).parent) above.push_back(a);
      }
      std::sort(above.begin(), above.end());
      for (size_t a = 0; a < above.size();) {
        size_t b = a + 1;
        while (b < above.size() && above[b] == above[a]) ++b;
        if (b - a > 1) {
          // Example: 3 names of a 4096-byte file, two under /d/x and one directly in /d: /d/x
          // loses 4096 and /d loses 8192. Each ancestor is adjusted on its own, so AddFigures is
          // used, not AddUp.
          int64_t extra = SaturatingMul(static_cast<int64_t>(b - a - 1), group[i].disk);
          AddFigures(above[a], {0, 0, SaturatingMul(extra, sign > 0 ? -1 : 1)});
        }
        a = b;
      }
    }
    i = j;
  }
}

}  // namespace tarvex::node
