#include "tree/sorted_children.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>

#include "tree/name_filter.h"

namespace tarvex::node {

namespace {

// Stretches this short are sorted at once rather than split further.
constexpr size_t kShortStretch = 1024;
// Entries drawn from a stretch to choose where it is split.
constexpr size_t kSample = 1024;
// How many node numbers ahead the filter asks for the records it reads.
constexpr NodeId kReadAhead = 24;

// A figure as a key that sorts ascending when the figures descend.
uint64_t Descending(int64_t figure) {
  return ~(static_cast<uint64_t>(figure) ^ (uint64_t{1} << 63));
}

// Eight bytes of `name` from `from` on as a big-endian number, the missing
// ones zero: a key that never orders two names against their byte order.
uint64_t EightBytes(std::string_view name, size_t from) {
  uint64_t key = 0;
  if (from + 8 <= name.size()) {
    std::memcpy(&key, name.data() + from, 8);
  } else if (from < name.size()) {
    std::memcpy(&key, name.data() + from, name.size() - from);
  }
  return std::endian::native == std::endian::little ? __builtin_bswap64(key) : key;
}

// How many bytes `a` and `b` share at their beginning, at most `limit`
// (which neither may exceed), compared eight at a time.
size_t CommonLength(std::string_view a, std::string_view b, size_t limit) {
  size_t i = 0;
  for (; i < limit && i + 8 <= a.size() && i + 8 <= b.size(); i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      const uint64_t diff = x ^ y;
      const int zeros = std::endian::native == std::endian::little ? std::countr_zero(diff)
                                                                    : std::countl_zero(diff);
      return std::min(limit, i + static_cast<size_t>(zeros / 8));
    }
  }
  while (i < limit && a[i] == b[i]) ++i;
  return std::min(i, limit);
}

}  // namespace

SortedChildren::Prefixes::Prefixes(const std::vector<std::string_view>& some, bool descend)
    : flip_(descend ? ~uint64_t{0} : 0) {
  first_ = some.front();
  guess_ = first_.size();
  for (std::string_view name : some) {
    guess_ = CommonLength(name, first_, std::min(guess_, name.size()));
  }
  common_ = guess_;
}

uint64_t SortedChildren::Prefixes::Of(std::string_view name) {
  common_ = CommonLength(name, first_, std::min(common_, name.size()));
  return EightBytes(name, guess_) ^ flip_;
}

SortedChildren::Prefixes SortedChildren::Prefixes::Exact() const {
  Prefixes exact = *this;
  exact.guess_ = exact.common_ = common_;
  return exact;
}

void SortedChildren::Assign(PathNode dir, ChildOrder order, const Earlier& earlier,
                            bool hide_dot) {
  tree_ = dir.tree();
  dir_ = dir.id();
  order_ = order;
  paths_descend_ = order != ChildOrder::kPath;
  hide_dot_ = hide_dot;
  hidden_ = 0;
  static std::atomic<uint64_t> assignments{0};
  assignment_ = ++assignments;
  base_ = 0;
  gone_.assign(earlier.gone.begin(), earlier.gone.end());
  first_id_ = std::numeric_limits<NodeId>::max();
  last_id_ = 0;
  names_decide_ = true;
  largest_size_ = largest_disk_ = std::numeric_limits<int64_t>::min();
  entries_.clear();
  stretches_.clear();
  const Tree& tree = *tree_;
  const NodeId top = tree.FirstChild(dir.id());
  // In the order by path the names decide: their prefixes are made in the
  // same pass, while the entries are in the order of the tree's memory.
  const bool by_path = order == ChildOrder::kPath;
  Prefixes prefixes;
  if (by_path && (top != kNoNode || !earlier.gone.empty())) {
    std::vector<std::string_view> some;
    for (NodeId c = top; c != kNoNode && some.size() < kGuessNames; c = tree.NextSibling(c)) {
      some.push_back(tree.Name(c));
    }
    if (some.empty()) some.push_back(tree.Name(earlier.gone.front()));
    prefixes = Prefixes(some, false);
  }
  auto add = [&](NodeId c) {
    if (hide_dot && IsHiddenName(tree.OwnName(c))) {
      ++hidden_;
      return;
    }
    first_id_ = std::min(first_id_, c);
    last_id_ = std::max(last_id_, c);
    const int64_t size = tree.Size(c);
    const int64_t disk = tree.DiskUsage(c);
    uint64_t key = 0;
    switch (order) {
      case ChildOrder::kSize: key = Descending(size); break;
      case ChildOrder::kDiskUsage: key = Descending(disk); break;
      case ChildOrder::kCount: key = Descending(tree.Count(c)); break;
      case ChildOrder::kGrowth: {
        const int64_t then = c < earlier.size_then.size() ? earlier.size_then[c] : 0;
        key = Descending(Saturate(WideSum{size} - then));
        break;
      }
      case ChildOrder::kMtime: key = Descending(tree.Mtime(c)); break;
      case ChildOrder::kPath: break;
    }
    largest_size_ = std::max(largest_size_, size);
    largest_disk_ = std::max(largest_disk_, disk);
    entries_.push_back({key, by_path ? prefixes.Of(tree.Name(c)) : 0, c});
    names_decide_ = names_decide_ && !tree.HoldsWholePath(c);
  };
  tree.ForEachChild(dir.id(), add);
  for (NodeId c : earlier.gone) add(c);
  // Gives the memory of a much larger directory back.
  if (entries_.capacity() > 4 * entries_.size() + 4096) entries_.shrink_to_fit();
  if (entries_.empty()) return;
  if (by_path) {
    stretches_.emplace(0, kTied);
    // Siblings' paths compare as their names do, unless one of them holds
    // its path whole: the paths alone decide the ties then.
    if (!names_decide_) {
      for (Entry& e : entries_) e.prefix = 0;
    } else if (!prefixes.GuessHeld()) {
      MakePrefixes(0, entries_.size(), prefixes.Exact());
    }
  } else {
    stretches_.emplace(0, 0);
  }
}

void SortedChildren::Select(const SortedChildren& all, std::string_view text) {
  tree_ = all.tree_;
  dir_ = all.dir_;
  order_ = all.order_;
  paths_descend_ = all.paths_descend_;
  names_decide_ = all.names_decide_;
  hide_dot_ = all.hide_dot_;
  hidden_ = all.hidden_;
  first_id_ = all.first_id_;
  last_id_ = all.last_id_;
  gone_ = all.gone_;
  const std::string folded = FoldAscii(text);
  if (base_ != all.assignment_) {
    base_ = all.assignment_;
    earlier_.clear();
  }
  auto earlier = std::find_if(earlier_.begin(), earlier_.end(),
                              [&](const Choice& c) { return c.text == folded; });
  if (earlier != earlier_.end()) {
    choice_ = std::move(*earlier);
    earlier_.erase(earlier, earlier_.end());
  } else {
    earlier_.clear();
    choice_.text = folded;
    matcher_ = NameMatcher(folded);
    choice_.bits.assign(last_id_ >= first_id_ ? (last_id_ - first_id_) / 64 + 1 : 0, 0);
    choice_.count = 0;
    choice_.largest_size = choice_.largest_disk = kNone;
    // The names are read in the tree's order, the order of its memory: the
    // order shown would read the records and names at random.
    const Tree& tree = *tree_;
    auto candidate = [&](NodeId c) {
      tree.Prefetch(c + kReadAhead);
      const std::string_view name = tree.OwnName(c);
      if (!(hide_dot_ && IsHiddenName(name))) Choose(c, name);
    };
    tree.ForEachChild(dir_, candidate);
    for (NodeId c : gone_) candidate(c);
  }
  if (choice_.count == all.size()) {
    // Every name holds the text: the rows are those of `all`, as far as
    // it sorted them, and so are the largest figures.
    entries_ = all.entries_;
    stretches_ = all.stretches_;
    choice_.largest_size = largest_size_ = all.largest_size_;
    choice_.largest_disk = largest_disk_ = all.largest_disk_;
    return;
  }
  KeepChosen(all.entries_, all.stretches_);
}

void SortedChildren::Narrow(std::string_view text) {
  // However wide the range of node numbers, the earlier choices take at
  // most kEarlierWords: as many as kEarlierChoices of a million entries.
  const size_t most = std::clamp<size_t>(kEarlierWords / std::max<size_t>(choice_.bits.size(), 1), 1,
                                         kEarlierChoices);
  while (earlier_.size() >= most) earlier_.erase(earlier_.begin());
  earlier_.push_back(choice_);
  const size_t before = choice_.count;
  choice_.text = FoldAscii(text);
  matcher_ = NameMatcher(choice_.text);
  choice_.count = 0;
  if (!KeyIsFigure()) choice_.largest_size = choice_.largest_disk = kNone;
  const Tree& tree = *tree_;
  for (size_t w = 0; w < choice_.bits.size(); ++w) {
    uint64_t bits = choice_.bits[w];
    choice_.bits[w] = 0;
    while (bits != 0) {
      const NodeId id = first_id_ + static_cast<NodeId>(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
      tree.Prefetch(id + kReadAhead);
      Choose(id, tree.OwnName(id));
      bits &= bits - 1;
    }
  }
  if (choice_.count == before) return;  // every row stays, and so does the largest
  const std::map<size_t, uint8_t> stretches = std::move(stretches_);
  KeepChosen(entries_, stretches);
}

void SortedChildren::Choose(NodeId id, std::string_view name) {
  if (!matcher_.HeldBy(name)) return;
  const size_t bit = id - first_id_;
  choice_.bits[bit / 64] |= uint64_t{1} << (bit % 64);
  ++choice_.count;
  // Ordered by a figure, the chosen entries' keys give the largest (see
  // KeepChosen), and their records need not be read.
  if (KeyIsFigure()) return;
  const Tree& tree = *tree_;
  choice_.largest_size = std::max(choice_.largest_size, tree.Size(id));
  choice_.largest_disk = std::max(choice_.largest_disk, tree.DiskUsage(id));
}

void SortedChildren::KeepChosen(const std::vector<Entry>& from,
                                const std::map<size_t, uint8_t>& stretches) {
  const bool in_place = &from == &entries_;
  if (!in_place) {
    entries_.clear();
    entries_.reserve(choice_.count);
  }
  stretches_.clear();
  auto chosen = [&](NodeId id) {
    const size_t bit = id - first_id_;
    return (choice_.bits[bit / 64] >> (bit % 64)) & 1;
  };
  size_t kept = 0;
  uint64_t least_key = std::numeric_limits<uint64_t>::max();
  for (auto it = stretches.begin(); it != stretches.end(); ++it) {
    const auto next = std::next(it);
    const size_t hi = next == stretches.end() ? from.size() : next->first;
    const size_t start = kept;
    for (size_t i = it->first; i < hi; ++i) {
      if (!chosen(from[i].id)) continue;
      least_key = std::min(least_key, from[i].key);
      if (in_place) {
        entries_[kept] = from[i];
      } else {
        entries_.push_back(from[i]);
      }
      ++kept;
    }
    if (kept > start) stretches_.emplace(start, it->second);
  }
  entries_.resize(kept);
  if (KeyIsFigure() && kept > 0) {
    // The key of the order's figure is the figure made to sort ascending
    // when the figures descend: the least key is the largest figure.
    const int64_t largest = static_cast<int64_t>(~least_key ^ (uint64_t{1} << 63));
    (order_ == ChildOrder::kSize ? choice_.largest_size : choice_.largest_disk) = largest;
  }
  largest_size_ = choice_.largest_size;
  largest_disk_ = choice_.largest_disk;
}

void SortedChildren::MakePrefixes(size_t lo, size_t hi) {
  if (!names_decide_) return;
  std::vector<std::string_view> some;
  some.push_back(tree_->Name(entries_[lo].id));
  for (size_t k = 0; k < kGuessNames; ++k) {
    some.push_back(tree_->Name(entries_[lo + random_() % (hi - lo)].id));
  }
  Prefixes made = MakePrefixes(lo, hi, Prefixes(some, paths_descend_));
  if (!made.GuessHeld()) MakePrefixes(lo, hi, made.Exact());
}

SortedChildren::Prefixes SortedChildren::MakePrefixes(size_t lo, size_t hi, Prefixes prefixes) {
  for (size_t i = lo; i < hi; ++i) entries_[i].prefix = prefixes.Of(tree_->Name(entries_[i].id));
  return prefixes;
}

bool SortedChildren::Before(const Entry& a, const Entry& b) const {
  if (a.key != b.key) return a.key < b.key;
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  if (a.id == b.id) return false;
  int c = tree_->CompareSiblingPaths(a.id, b.id);
  if (c != 0) return paths_descend_ ? c > 0 : c < 0;
  return a.id < b.id;
}

void SortedChildren::Sort(size_t first, size_t last) {
  last = std::min(last, size());
  size_t pos = first;
  while (pos < last) {
    auto it = std::prev(stretches_.upper_bound(pos));
    const size_t lo = it->first;
    auto next = std::next(it);
    const size_t hi = next == stretches_.end() ? size() : next->first;
    uint8_t& state = it->second;
    if (state & kSorted) {
      pos = hi;
    } else if (hi - lo <= kShortStretch) {
      // Its prefixes are made together, so the whole order holds in it.
      if (!(state & kTied)) MakePrefixes(lo, hi);
      std::sort(entries_.begin() + lo, entries_.begin() + hi,
                [this](const Entry& a, const Entry& b) { return Before(a, b); });
      state |= kSorted;
      pos = hi;
    } else {
      Split(lo, hi, pos, std::min(last, hi), state & kTied);
    }
  }
}

void SortedChildren::Split(size_t lo, size_t hi, size_t first, size_t last, bool tied) {
  // The pivot is the entry of a random sample whose rank in the sample
  // puts it, with a margin of three standard deviations, where it should
  // land in the stretch (Floyd and Rivest's selection): a screenful from
  // the top of a million entries then costs one pass over them.
  const double len = static_cast<double>(hi - lo);
  double rank;  // in the sample
  if (last - first >= (hi - lo) / 4) {
    rank = kSample / 2.0;
  } else if (last - lo <= hi - first) {
    const double want = static_cast<double>(last - lo) / len * kSample;
    rank = std::ceil(want + 3 * std::sqrt(want) + 1);
  } else {
    const double want = static_cast<double>(first - lo) / len * kSample;
    rank = std::floor(want - 3 * std::sqrt(want) - 1);
  }
  const size_t t = static_cast<size_t>(std::clamp(rank, 0.0, kSample - 1.0));
  std::array<size_t, kSample> sample;
  for (size_t& s : sample) s = lo + random_() % (hi - lo);
  const auto nth = sample.begin() + static_cast<std::ptrdiff_t>(t);
  auto begin = entries_.begin();

  if (!tied) {
    // By key alone: those before the pivot's key, and the rest. When none
    // comes before it, its key is the least: the entries of that key form
    // a tied stretch of their own.
    std::nth_element(sample.begin(), nth, sample.end(),
                     [this](size_t a, size_t b) { return entries_[a].key < entries_[b].key; });
    const uint64_t key = entries_[*nth].key;
    auto mid = std::partition(begin + lo, begin + hi, [&](const Entry& e) { return e.key < key; });
    size_t m = static_cast<size_t>(mid - begin);
    if (m == lo) {
      mid = std::partition(begin + lo, begin + hi, [&](const Entry& e) { return e.key == key; });
      m = static_cast<size_t>(mid - begin);
      MakePrefixes(lo, m);
      stretches_[lo] = kTied;
    }
    if (m < hi) stretches_.emplace(m, 0);
    return;
  }

  // By the whole order: the pivot then stands in its final place.
  std::nth_element(sample.begin(), nth, sample.end(),
                   [this](size_t a, size_t b) { return Before(entries_[a], entries_[b]); });
  std::iter_swap(begin + static_cast<std::ptrdiff_t>(*nth), begin + (hi - 1));
  const Entry pivot = entries_[hi - 1];
  auto mid = std::partition(begin + lo, begin + (hi - 1),
                            [&](const Entry& e) { return Before(e, pivot); });
  std::iter_swap(mid, begin + (hi - 1));
  const size_t m = static_cast<size_t>(mid - begin);
  stretches_[m] = kTied | kSorted;
  if (m + 1 < hi) stretches_.emplace(m + 1, kTied);
}

PathNode SortedChildren::operator[](size_t index) {
  Sort(index, index + 1);
  return {tree_, entries_[index].id};
}

size_t SortedChildren::IndexOf(NodeId id) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
  if (it == entries_.end()) return size();
  const Entry x = *it;
  size_t before = 0;
  for (const Entry& e : entries_) {
    // The whole order, as Before has it, without the prefixes, which only
    // stand for the paths.
    if (e.key != x.key) {
      before += e.key < x.key;
    } else if (e.id != x.id) {
      const int c = tree_->CompareSiblingPaths(e.id, x.id);
      before += c != 0 ? (paths_descend_ ? c > 0 : c < 0) : e.id < x.id;
    }
  }
  return before;
}

std::vector<PathNode> SortedChildren::All() {
  Sort(0, size());
  std::vector<PathNode> out;
  out.reserve(size());
  for (const Entry& e : entries_) out.push_back({tree_, e.id});
  return out;
}

}  // namespace tarvex::node
