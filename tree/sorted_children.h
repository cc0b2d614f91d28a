// SortedChildren: the children of one directory in one of the browser's
// orders, put in order only as far as they are looked at.
//
// Ownership: holds the children's node numbers with their sort keys and
// refers to their Tree, which must not change while it is used: the
// manager's generation tells when it has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "tree/node.h"
#include "tree/tree.h"

namespace tarvex::node {

// The orders of a directory's children. Ties go by path, greater first,
// except in kPath.
enum class ChildOrder {
  kSize,       // apparent size, largest first
  kDiskUsage,  // disk usage, largest first
  kPath,       // path, ascending in unsigned byte order
  kCount,      // item count, largest first
  kGrowth,     // apparent size less the size then (Earlier), largest first
};

// What a comparison with an earlier tree adds to a directory's rows: its
// entries gone since, as nodes of the same tree outside every child list,
// and the size then of every node by its number, which the order by growth
// reads (0 past the end). Owned by the caller; read during Assign only.
struct Earlier {
  std::span<const NodeId> gone;
  std::span<const int64_t> size_then;
};

class SortedChildren {
 public:
  SortedChildren() = default;  // no children
  SortedChildren(PathNode dir, ChildOrder order, const Earlier& earlier = {}) {
    Assign(dir, order, earlier);
  }
  // Gathers the children of `dir`, and the gone entries of `earlier`, with
  // their keys in one pass over them; nothing is sorted yet. Keeps the
  // memory of the last directory when it was about as large.
  void Assign(PathNode dir, ChildOrder order, const Earlier& earlier = {});

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The child at `index` in order; puts it in its place first. A screen of
  // rows from a million children costs a few passes over them, not a sort.
  PathNode operator[](size_t index);
  PathNode front() { return (*this)[0]; }
  // Puts the children from `first` to before `last` in their places.
  void Sort(size_t first, size_t last);
  // Every child, in order.
  std::vector<PathNode> All();
  // The largest apparent size and disk usage among the children, for bars
  // relative to them; meaningless without children.
  int64_t LargestSize() const { return largest_size_; }
  int64_t LargestDiskUsage() const { return largest_disk_; }

 private:
  // The order reads as (key, prefix) ascending, then the whole paths, then
  // the node numbers (equal paths are possible only in a damaged snapshot).
  // The prefixes are made only for stretches whose entries share keys,
  // where they are needed: a sort by size reads no names.
  struct Entry {
    uint64_t key;     // the figure, made to sort ascending
    uint64_t prefix;  // eight bytes of the name past the part its stretch shares
    NodeId id;
  };
  // The state of a stretch of entries.
  enum : uint8_t {
    kSorted = 1,  // in final order
    kTied = 2,    // all of one key, their prefixes made
  };

  // Makes the prefixes of names that share a beginning with one another
  // ("IMG_0", "entry-00"): eight bytes past it, where they begin to differ.
  // Its length is guessed from a few names, so that one pass makes the
  // prefixes and checks the guess; when a name shares less, Exact makes
  // them again.
  class Prefixes {
   public:
    Prefixes() = default;
    // `some` holds at least one name; its first is the one compared with.
    Prefixes(const std::vector<std::string_view>& some, bool descend);
    uint64_t Of(std::string_view name);
    bool GuessHeld() const { return common_ == guess_; }
    Prefixes Exact() const;

   private:
    std::string_view first_;
    size_t guess_ = 0;
    size_t common_ = 0;  // what the names so far share with the first
    uint64_t flip_ = 0;  // inverts the prefixes when the paths descend
  };
  static constexpr size_t kGuessNames = 64;

  // The whole order; only for entries whose prefixes were made together.
  bool Before(const Entry& a, const Entry& b) const;
  // Makes the prefixes of the entries from `lo` to before `hi`.
  void MakePrefixes(size_t lo, size_t hi);
  // One pass of `prefixes` over them; returns it as the pass left it.
  Prefixes MakePrefixes(size_t lo, size_t hi, Prefixes prefixes);
  // Splits the unsorted stretch [lo, hi) around one of its entries, chosen
  // so that the part holding [first, last) is small: just past it or just
  // before it, or in the middle when it is much of the stretch. A stretch
  // of mixed keys is split by key alone, a tied one by the whole order.
  void Split(size_t lo, size_t hi, size_t first, size_t last, bool tied);

  Tree* tree_ = nullptr;
  bool paths_descend_ = false;
  bool names_decide_ = true;  // no child holds its whole path
  int64_t largest_size_ = 0;
  int64_t largest_disk_ = 0;
  std::vector<Entry> entries_;
  // Where the stretches of entries begin, with their state. Every entry of
  // a stretch comes after every entry of the stretches before it, so a
  // sorted stretch holds its entries' final places.
  std::map<size_t, uint8_t> stretches_;
  std::minstd_rand random_;
};

}  // namespace tarvex::node
