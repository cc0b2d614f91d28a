// SortedChildren: the children of one directory in one of the browser's
// orders, put in order only as far as they are looked at.
//
// Ownership: holds the children's node numbers with their sort keys and
// refers to their Tree, which must not change while it is used: the
// manager's generation tells when it has.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tree/name_filter.h"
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
  kMtime,      // newest modification time of the entry and below, newest first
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
  SortedChildren(PathNode dir, ChildOrder order, const Earlier& earlier = {},
                 bool hide_dot = false) {
    Assign(dir, order, earlier, hide_dot);
  }
  // Gathers the children of `dir`, and the gone entries of `earlier`, with
  // their keys in one pass over them; nothing is sorted yet. Keeps the
  // memory of the last directory when it was about as large. With
  // `hide_dot`, those whose names begin with "." are left out and counted
  // (Hidden).
  void Assign(PathNode dir, ChildOrder order, const Earlier& earlier = {}, bool hide_dot = false);

  // The browser's filter. Select makes this the children of `all` whose
  // names hold `text` (ASCII letters in either case, other bytes exactly),
  // in the order of `all` and with all that `all` has sorted so far, so
  // that a screenful costs a pass over the names, not a sort. Narrow keeps
  // those of this selection whose names hold `text`, which must hold the
  // text of the last Select or Narrow (as typing one more character does):
  // it reads only the names still selected. A text that Narrow went
  // through since Select from the same `all` (as Backspace brings back)
  // is selected again without reading a name. In a selection ordered by
  // size (by disk usage), only LargestSize (LargestDiskUsage) is kept.
  void Select(const SortedChildren& all, std::string_view text);
  void Narrow(std::string_view text);
  // The children left out for their names beginning with ".".
  size_t Hidden() const { return hidden_; }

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
  // The place of the child `id` in the order, or size() when it is not
  // among the rows: one pass counting those before it, no sort.
  size_t IndexOf(NodeId id) const;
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
  // Which rows the filter chose: one bit per node number from first_id_
  // on, so that the choice needs no index of its own.
  struct Choice {
    std::string text;  // folded
    std::vector<uint64_t> bits;
    size_t count = 0;
    int64_t largest_size = 0;
    int64_t largest_disk = 0;
  };
  static constexpr size_t kEarlierChoices = 64;
  static constexpr size_t kEarlierWords = size_t{1} << 20;

  // Keeps the entries of `from` (entries_ itself or another's), stretched
  // as `stretches` says, whose ids are chosen, in order: each stretch keeps
  // its state, since leaving entries out unsettles no order among the rest.
  void KeepChosen(const std::vector<Entry>& from, const std::map<size_t, uint8_t>& stretches);
  // Chooses the entry `id`, named `name`, when its name holds the choice's
  // text.
  void Choose(NodeId id, std::string_view name);
  // The entries' keys are the figures of the order, sizes or disk usage.
  bool KeyIsFigure() const {
    return order_ == ChildOrder::kSize || order_ == ChildOrder::kDiskUsage;
  }
  static constexpr int64_t kNone = INT64_MIN;

  // Splits the unsorted stretch [lo, hi) around one of its entries, chosen
  // so that the part holding [first, last) is small: just past it or just
  // before it, or in the middle when it is much of the stretch. A stretch
  // of mixed keys is split by key alone, a tied one by the whole order.
  void Split(size_t lo, size_t hi, size_t first, size_t last, bool tied);

  Tree* tree_ = nullptr;
  NodeId dir_ = kNoNode;
  ChildOrder order_ = ChildOrder::kSize;
  bool paths_descend_ = false;
  bool hide_dot_ = false;
  size_t hidden_ = 0;
  bool names_decide_ = true;  // no child holds its whole path
  int64_t largest_size_ = 0;
  int64_t largest_disk_ = 0;
  std::vector<Entry> entries_;
  // Where the stretches of entries begin, with their state. Every entry of
  // a stretch comes after every entry of the stretches before it, so a
  // sorted stretch holds its entries' final places.
  std::map<size_t, uint8_t> stretches_;
  std::minstd_rand random_;
  // Each Assign is told apart from every other, so that a selection knows
  // whether the choices it went through still apply to `all`.
  uint64_t assignment_ = 0;
  // The least and greatest node number among the rows.
  NodeId first_id_ = 0;
  NodeId last_id_ = 0;
  // The gone entries among the rows (Earlier), which no child list holds.
  std::vector<NodeId> gone_;
  // The filter's: the present choice, the earlier ones Narrow went
  // through, and the Assign of the `all` they were made from.
  Choice choice_;
  NameMatcher matcher_;  // of the choice's text
  std::vector<Choice> earlier_;
  uint64_t base_ = 0;
};

}  // namespace tarvex::node
