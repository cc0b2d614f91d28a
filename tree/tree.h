// Tree: the store of every node of one scanned or loaded directory tree.
//
// Ownership: a Tree owns all of its nodes, their names and their figures,
// and frees them all at once when it goes; a PathNode is a handle into it
// that owns nothing and is valid until the tree is rebuilt (a scan, a
// refresh, a load or a delete in the manager's tree).
//
// Most entries are files, which need no count, no children and rarely more
// than 32 bits of size, disk usage or time. So every node is a fixed 28-byte
// record holding such small figures, and a node that has children or
// figures that do not fit (a directory, a file of 4 GiB and more, a time
// before 1970) takes a 36-byte extension besides, in a region of its own.
// Names lie in a third region. A tree of millions of entries thus costs a
// few tens of bytes per entry, names included.
//
// A node keeps the name of its entry, not its full path: the path is made
// on demand by walking up and joining the names with "/". Where that would
// not give the node's path back (a top node, or a loaded snapshot whose
// paths do not extend their parent's), the node keeps its whole path
// instead. Children form a list linked through their records, so any node
// can be linked under any other of the same tree.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tree/figures.h"
#include "tree/region.h"

namespace tarvex::node {

// A node's kind. Kept as a plain signed integer because a snapshot file may
// carry any value, which must survive a load and a save unchanged.
using PathNodeType = int64_t;
inline constexpr PathNodeType NodeDir = 0;        // directory whose entries were listed
inline constexpr PathNodeType NodeFile = 1;       // regular file
inline constexpr PathNodeType NodeOther = 2;      // anything else, or unreadable
inline constexpr PathNodeType NodeUnscanned = 3;  // created, not yet examined

using NodeId = uint32_t;
inline constexpr NodeId kNoNode = UINT32_MAX;

// One of several names of one file: the only entries whose inode is kept,
// since disk usage counts each inode once however many of its names lie
// below a directory.
struct HardLink {
  uint64_t dev;
  uint64_t ino;
  int64_t disk;  // the file's disk space
  NodeId node;
  uint32_t nlink = 0;  // the file's names on disk, inside the tree or not; 0: not known
};

#pragma pack(push, 4)
// Every node's record.
struct Record {
  // The name's offset in the name region (40 bits), its length in bytes
  // (14 bits; kLongName when it is kept in front of the name), whether the
  // count is 1 (else 0), whether the node has an extension, the kind (7
  // bits; kOddType when it is kept aside) and the whole-path flag.
  uint64_t name = 0;
  NodeId parent = kNoNode;
  NodeId next_sibling = kNoNode;
  // With an extension: its number, then the node's own time in the next
  // eight bytes. Without: the apparent size, the disk usage in 512-byte
  // blocks and the time (kNoTime32 for none), each unsigned.
  uint32_t small_size = 0;
  uint32_t small_blocks = 0;
  uint32_t small_mtime = UINT32_MAX;
};
#pragma pack(pop)
static_assert(sizeof(Record) == 28);

#pragma pack(push, 4)
// The figures and the first child of a node that has children or figures
// too large for its record.
struct Extension {
  int64_t size;
  int64_t count;
  int64_t disk;   // bytes of disk space, each inode counted once below a directory
  int64_t mtime;  // the newest modification time of the node and below
  NodeId first_child;
};
#pragma pack(pop)
static_assert(sizeof(Extension) == 36);

class Tree {
 public:
  Tree() = default;
  Tree(Tree&& other) noexcept;
  Tree& operator=(Tree&& other) noexcept;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // A new node without parent or children, kind NodeUnscanned, holding
  // `path` whole. Throws std::bad_alloc.
  NodeId NewNode(std::string_view path);
  // `n` new consecutive nodes, each with kind NodeUnscanned and its name
  // given by `name(i)`, linked as children of `parent` after its child
  // `after`, which is its last, or as its first children when `after` is
  // kNoNode (it then has none). Returns the first id. Safe from several
  // threads at once, each on its own parent.
  template <typename NameFn>
  NodeId NewChildren(NodeId parent, NodeId after, size_t n, NameFn name);

  // Records allocated so far, detached ones included.
  size_t NodeCount() const { return static_cast<size_t>(nodes_.used() / sizeof(Record)); }

  std::string_view Name(NodeId id) const;
  bool HoldsWholePath(NodeId id) const { return rec(id).name >> 63; }
  // The entry's own name: the name, or for a node that holds its whole
  // path, the part after its last "/". Read straight from the record for
  // most names, as a filter over a million of them does.
  std::string_view OwnName(NodeId id) const {
    const uint64_t bits = rec(id).name;
    if ((bits & kWholeBit) == 0 && (bits & kLengthMask) != kLengthMask) {
      return {names_.At(bits & kOffsetMask), static_cast<size_t>((bits & kLengthMask) >> kOffsetBits)};
    }
    return WholeOrLongOwnName(id);
  }
  // The full path: the names from the nearest node that holds its whole
  // path down to `id`, joined with "/".
  std::string Path(NodeId id) const;
  void AppendPath(NodeId id, std::string* out) const;
  // Gives `id` a new path. Its children, which would otherwise change their
  // paths with it, keep theirs (they then hold them whole).
  void SetPath(NodeId id, std::string_view path);
  // Stores the path of a new node as a name below `parent` when it extends
  // `parent_path` ("parent_path/name"), else whole.
  void SetPathBelow(NodeId id, std::string_view parent_path, std::string_view path);

  // Compares the paths of two children of one node as unsigned bytes (a
  // proper prefix first): negative, zero or positive. Their names decide
  // unless one of them holds its path whole.
  int CompareSiblingPaths(NodeId a, NodeId b) const;

  // Calls `visit(child)` for each child of `parent`, in order. Children
  // made together lie in consecutive records: while the links say so, the
  // walk goes on to the next record without waiting for the link to be
  // read, which makes a walk over a million children several times faster.
  template <typename Visit>
  void ForEachChild(NodeId parent, Visit visit) const {
    for (NodeId run = FirstChild(parent); run != kNoNode;) {
      for (NodeId c = run;; ++c) {
        visit(c);
        const NodeId next = rec(c).next_sibling;
        if (next != c + 1 || next == kNoNode) {
          run = next;
          break;
        }
      }
    }
  }

  // A hint that the record of `id` is read soon: a pass over the records
  // of many nodes that does much besides reading them (a filter over a
  // million names) gives it a few records ahead, so as not to wait for
  // each. Reads nothing; a number past the last node is passed over.
  void Prefetch(NodeId id) const {
    if (id < NodeCount()) __builtin_prefetch(&rec(id));
  }

  // The links between nodes: kNoNode where there is none.
  NodeId Parent(NodeId id) const { return rec(id).parent; }
  NodeId FirstChild(NodeId id) const { return Extended(id) ? ext(id).first_child : kNoNode; }
  NodeId NextSibling(NodeId id) const { return rec(id).next_sibling; }
  // Each sets one link and nothing else, for readers that build a tree
  // node by node: the caller keeps the links consistent (a child's parent,
  // its place among its siblings). Throws std::bad_alloc.
  void SetParent(NodeId id, NodeId parent) { rec(id).parent = parent; }
  void SetFirstChild(NodeId id, NodeId child) { *FirstChildLink(id) = child; }
  void SetNextSibling(NodeId id, NodeId next) { rec(id).next_sibling = next; }

  PathNodeType Type(NodeId id) const;
  void SetType(NodeId id, PathNodeType type);
  int64_t Size(NodeId id) const { return Extended(id) ? ext(id).size : rec(id).small_size; }
  int64_t Count(NodeId id) const {
    return Extended(id) ? ext(id).count : static_cast<int64_t>((rec(id).name & kOneBit) != 0);
  }
  int64_t DiskUsage(NodeId id) const {
    return Extended(id) ? ext(id).disk : int64_t{rec(id).small_blocks} * 512;
  }

  // Modification times, in seconds since the epoch, kNoMtime where not
  // known. Mtime is the newest of the node's own and of every node below
  // it, kept up as figures are added (AddFigures, AddUp); OwnMtime is the
  // node's own, which SetFigures sets.
  int64_t Mtime(NodeId id) const {
    return Extended(id) ? ext(id).mtime : FromSmallTime(rec(id).small_mtime);
  }
  int64_t OwnMtime(NodeId id) const;
  // Whether the tree records times: true once a scan of the whole tree
  // from its first node has filled it, false for a new tree and for one
  // loaded from a tarvex snapshot, which does not carry them. A reader of a
  // format that carries times sets it.
  bool HasMtimes() const { return has_mtimes_; }
  void SetHasMtimes(bool has) { has_mtimes_ = has; }

  // Figures may throw std::bad_alloc where they no longer fit the record.
  //
  // Sets the kind and the figures: `f.mtime` becomes both the node's own
  // time and the newest so far.
  void SetFigures(NodeId id, PathNodeType type, const Figures& f) {
    SetType(id, type);
    Store(id, f, f.mtime);
  }
  // The same without a time.
  void SetFigures(NodeId id, PathNodeType type, int64_t size, int64_t count, int64_t disk = 0) {
    SetFigures(id, type, Figures{size, count, disk, kNoMtime});
  }
  // Sets the three sums, keeping the kind and the times.
  void SetSums(NodeId id, int64_t size, int64_t count, int64_t disk) {
    Store(id, {size, count, disk, Mtime(id)}, OwnMtime(id));
  }
  // The node's figures, with the newest time of the node and below.
  Figures GetFigures(NodeId id) const;
  // Adds `f` to the sums of `id`, saturating; the newest time becomes
  // `f.mtime` when that is newer.
  void AddFigures(NodeId id, const Figures& f) {
    Figures sum = GetFigures(id);
    sum += f;
    Store(id, sum, OwnMtime(id));
  }
  // Adds `f` to `id` and every ancestor up to the top.
  void AddUp(NodeId id, const Figures& f) {
    for (NodeId n = id; n != kNoNode; n = rec(n).parent) AddFigures(n, f);
  }
  // Sets the node's own time alone; UpdateMtimesUp then makes the newest
  // times anew. (A node without children has no newest time but its own:
  // it changes with it at once.)
  void SetOwnMtime(NodeId id, int64_t mtime);
  // Makes the newest time of `id` and of each node above it anew from its
  // own time and its children's newest, after a subtree below `id` was
  // replaced or taken away (a time cannot be taken off as a sum can).
  void UpdateMtimesUp(NodeId id);

  // Appends `child` to the children of `parent`, replacing a child held
  // under the same path (which is then detached), and sets its parent link.
  void Link(NodeId parent, NodeId child);
  // Detaches every descendant of `id`; they become garbage.
  void DetachChildren(NodeId id);
  // Detaches `id` with everything below it from its parent; all of them
  // become garbage. Figures above it stay as they are.
  void Detach(NodeId id);
  // Moves the children of `from` to `to`, which has none.
  void MoveChildren(NodeId from, NodeId to);
  // Gives `target` the path, figures, kind and children of `source`, a node
  // without parent that holds its path whole; `target` keeps its parent and
  // its old children are detached, and so is `source`.
  void ReplaceWith(NodeId target, NodeId source);

  // Where the tree ends now; Rollback drops everything made after it.
  struct Mark {
    uint64_t nodes = 0;
    uint64_t names = 0;
    uint64_t extensions = 0;
    size_t links = 0;
  };
  Mark GetMark() const { return {nodes_.used(), names_.used(), exts_.used(), links_.size()}; }
  void Rollback(Mark mark);

  // Every file with several names in the tree. Disk usage totals count
  // each file once: every node that holds c > 1 names of one file below it
  // has (c - 1) times the file's disk space taken off. `sign` 1 takes it
  // off, -1 gives it back (as before a change of the tree, to take it off
  // anew after).
  const std::vector<HardLink>& HardLinks() const { return links_; }
  void AddHardLinks(const std::vector<HardLink>& links);
  void CountHardLinksOnce(size_t first, size_t end, int sign);
  // Forgets the names of nodes no longer in the tree (without a parent).
  void DropDetachedHardLinks();

  // Bytes the nodes and names take, detached ones included.
  uint64_t BytesUsed() const { return nodes_.used() + names_.used() + exts_.used(); }
  // Nodes known to be detached, which Compact would drop.
  size_t Garbage() const { return garbage_.load(std::memory_order_relaxed); }
  // A copy of the subtree of `top` alone, with `top` as node 0 and every
  // other node renumbered; each id in `keep` is replaced by its new number
  // (kNoNode when outside the subtree).
  Tree Compact(NodeId top, std::vector<NodeId*> keep) const;

 private:
  // The name field's parts.
  static constexpr uint64_t kOffsetBits = 40;
  static constexpr uint64_t kOffsetMask = (uint64_t{1} << kOffsetBits) - 1;
  static constexpr uint64_t kLongName = 0x3FFF;
  static constexpr uint64_t kLengthMask = kLongName << kOffsetBits;
  static constexpr uint64_t kOneBit = uint64_t{1} << 54;
  static constexpr uint64_t kExtendedBit = uint64_t{1} << 55;
  static constexpr uint64_t kTypeShift = 56;
  static constexpr uint64_t kOddType = 0x7F;
  static constexpr uint64_t kTypeMask = kOddType << kTypeShift;
  static constexpr uint64_t kWholeBit = uint64_t{1} << 63;
  // What a new name leaves of the field.
  static constexpr uint64_t kKeptWithName = kOneBit | kExtendedBit | kTypeMask;
  // No time, in a record.
  static constexpr uint32_t kNoTime32 = UINT32_MAX;

  static int64_t FromSmallTime(uint32_t t) { return t == kNoTime32 ? kNoMtime : int64_t{t}; }

  Record& rec(NodeId id) { return records()[id]; }
  const Record& rec(NodeId id) const { return records()[id]; }
  Record* records() const { return reinterpret_cast<Record*>(nodes_.At(0)); }
  bool Extended(NodeId id) const { return (rec(id).name & kExtendedBit) != 0; }
  Extension& ext(NodeId id) { return exts()[rec(id).small_size]; }
  const Extension& ext(NodeId id) const { return exts()[rec(id).small_size]; }
  Extension* exts() const { return reinterpret_cast<Extension*>(exts_.At(0)); }
  // Gives `id` an extension holding its figures, unless it has one.
  void Extend(NodeId id);
  // Where `id` keeps its first child; it gets an extension for it.
  NodeId* FirstChildLink(NodeId id) {
    Extend(id);
    return &ext(id).first_child;
  }
  // Stores the figures `f` and the own time `own`, in the record when they
  // fit there, else in an extension.
  void Store(NodeId id, const Figures& f, int64_t own);

  NodeId AllocateNodes(size_t n);
  // Copies `text` into the name region; returns the name field's offset
  // and length bits.
  uint64_t StoreName(std::string_view text);
  static uint64_t NameBits(uint64_t offset, size_t length);
  void HoldWholePath(NodeId id, std::string_view path);
  // OwnName of a node that holds its whole path or keeps its name's
  // length in front of it.
  std::string_view WholeOrLongOwnName(NodeId id) const;

  Region nodes_;
  Region names_;
  Region exts_;
  std::vector<HardLink> links_;
  std::unordered_map<NodeId, PathNodeType> odd_types_;  // kinds outside 0..126
  std::atomic<size_t> garbage_{0};  // scan threads detach what a failed listing made
  bool has_mtimes_ = false;
};

template <typename NameFn>
NodeId Tree::NewChildren(NodeId parent, NodeId after, size_t n, NameFn name) {
  if (n == 0) return kNoNode;
  size_t bytes = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t len = name(i).size();
    if (len < kLongName) bytes += len;
  }
  NodeId first = AllocateNodes(n);
  uint64_t offset = bytes > 0 ? names_.Allocate(bytes) : 0;
  Record* r = records() + first;
  for (size_t i = 0; i < n; ++i) {
    std::string_view text = name(i);
    uint64_t bits;
    if (text.size() < kLongName) {
      if (!text.empty()) std::memcpy(names_.At(offset), text.data(), text.size());
      bits = NameBits(offset, text.size());
      offset += text.size();
    } else {
      bits = StoreName(text);  // longer than any file name: not in the block
    }
    new (&r[i]) Record{bits | (uint64_t{NodeUnscanned} << kTypeShift), parent,
                       i + 1 < n ? static_cast<NodeId>(first + i + 1) : kNoNode};
  }
  *(after == kNoNode ? FirstChildLink(parent) : &rec(after).next_sibling) = first;
  return first;
}

}  // namespace tarvex::node
