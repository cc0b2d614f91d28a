// The children in each order, however they are read, against a plain sort
// of their figures and full paths.
#include "tree/sorted_children.h"

#include "tree/name_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace tarvex::node {
namespace {

struct Shape {
  const char* name;
  std::vector<std::string> names;  // made by NewChildren, as a scan does
  std::vector<std::string> whole;  // linked with their paths whole
  int values = 5;                  // figures drawn from this many, and extremes
};
void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

std::vector<std::string> Numbered(const char* format, int n) {
  std::vector<std::string> out;
  char buf[64];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, format, (i * 7919) % n);
    out.push_back(buf);
  }
  return out;
}

const Shape kShapes[] = {
    {"SharedBeginnings", Numbered("entry-%04d.dat", 300), {}},
    // They differ only past eight bytes after what they share, one is a
    // prefix of others, and some hold bytes above 0x7f.
    {"LongTiesPrefixesAndHighBytes",
     {"same-beginning-12345678-a", "same-beginning-12345678-b", "same-beginning-12345678",
      "same-beginning-\xc3\xa9", "same-beginning-z", "same-beginning-\x01", "same-beginning-",
      "same-beginning-12345678-a-longer"},
     {}},
    {"NothingShared", Numbered("%d", 200), {}},
    {"SomeHoldTheirPathsWhole", Numbered("f%03d", 100), {"/t/f050x", "/t/a", "/elsewhere/f"}},
    {"One", {"only"}, {}},
    {"None", {}, {}},
    // Long enough to be split rather than sorted at once, by key and, among
    // equal figures, by name.
    {"ThousandsWithTies", Numbered("file-%05d", 6000), {}, 3},
    {"ThousandsAllTied", Numbered("file-%05d", 6000), {}, 1},
    {"ThousandsSomeWhole", Numbered("%05d", 3000), {"/t/02000x", "/elsewhere"}, 2},
    // All but one share a long beginning: a guess of it from a few names is
    // most likely too long.
    {"OneSharesLess",
     [] {
       auto names = Numbered("a-long-shared-beginning-%05d", 5000);
       names[4321] = "a-long-zzz";
       return names;
     }(),
     {},
     1},
    // Hidden names, capitals, and non-ASCII letters that match only
    // themselves.
    {"DotsCapitalsAndAccents",
     [] {
       auto names = Numbered(".Entry-%04d", 1500);
       for (const std::string& n : Numbered("ENTRY-%04d", 1500)) names.push_back(n);
       for (const char* n : {"entr\xc3\xa9" "e", "ENTR\xc3\x89" "E", ".", "x.entry", "\xff\xfe" "entry"}) {
         names.push_back(n);
       }
       return names;
     }(),
     {"/t/.whole-entry", "/elsewhere/Entry.whole"},
     3},
};

struct Built {
  Tree tree;
  NodeId top = kNoNode;
  // A comparison with an earlier tree: entries gone since, outside the
  // child list, and every node's size then.
  std::vector<NodeId> gone;
  std::vector<int64_t> then;
  Earlier earlier() const { return {gone, then}; }
};

// Figures from small sets, so that ties are common, with the extremes a
// snapshot may hold.
void Build(const Shape& shape, Built* b) {
  b->top = b->tree.NewNode("/t");
  b->tree.SetFigures(b->top, NodeDir, 0, 1, 0);
  const auto& names = shape.names;
  NodeId first = b->tree.NewChildren(b->top, kNoNode, names.size(),
                                     [&](size_t i) -> std::string_view { return names[i]; });
  std::vector<NodeId> ids;
  for (size_t i = 0; i < names.size(); ++i) ids.push_back(first + static_cast<NodeId>(i));
  for (const std::string& path : shape.whole) {
    PathNode n = NewPathNode(b->tree, path);
    PathNode(&b->tree, b->top).linkChild(n);
    ids.push_back(n.id());
  }
  const int64_t extremes[] = {std::numeric_limits<int64_t>::min(), -1, 0,
                              std::numeric_limits<int64_t>::max()};
  std::mt19937 rng(7);
  for (size_t i = 0; i < ids.size(); ++i) {
    auto figure = [&]() -> int64_t {
      if (shape.values == 1) return 4096;
      return rng() % 10 == 0 ? extremes[rng() % 4] : (rng() % shape.values) * 1000;
    };
    int64_t size = figure(), count = figure(), disk = figure(), mtime = figure();
    b->tree.SetFigures(ids[i], i % 3 ? NodeFile : NodeDir, Figures{size, count, disk, mtime});
  }
  // Gone entries are sized 0 and hold their paths whole; one of them sorts
  // among the names, one after them all.
  for (const char* path : {"/t/f050y", "/t/\xff-gone", "/t/0-gone"}) {
    NodeId g = b->tree.NewNode(path);
    b->tree.SetFigures(g, NodeFile, 0, 0, 0);
    b->gone.push_back(g);
  }
  // The last node has no size then: it counts as 0.
  b->then.resize(b->tree.NodeCount() - 1);
  for (int64_t& t : b->then) {
    t = rng() % 10 == 0 ? extremes[rng() % 4] : (rng() % shape.values) * 1000;
  }
}

// The order spelled out: the figure, then the full path; with `earlier`,
// its gone entries are rows too.
std::vector<std::string> Expected(PathNode dir, ChildOrder order, const Built* earlier = nullptr) {
  std::vector<PathNode> all;
  for (PathNode c = dir.FirstChild(); c; c = c.NextSibling()) all.push_back(c);
  if (earlier != nullptr) {
    for (NodeId g : earlier->gone) all.push_back({dir.tree(), g});
  }
  std::vector<std::tuple<int64_t, std::string>> rows;
  for (PathNode c : all) {
    int64_t then = 0;
    if (earlier != nullptr && c.id() < earlier->then.size()) then = earlier->then[c.id()];
    int64_t figure = order == ChildOrder::kSize        ? c.GetSize()
                     : order == ChildOrder::kDiskUsage ? c.GetDiskUsage()
                     : order == ChildOrder::kCount     ? c.GetCount()
                     : order == ChildOrder::kGrowth    ? Saturate(WideSum{c.GetSize()} - then)
                     : order == ChildOrder::kMtime     ? c.GetMtime()
                                                       : 0;
    rows.emplace_back(figure, c.GetPath());
  }
  std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
    if (order == ChildOrder::kPath) return std::get<1>(a) < std::get<1>(b);
    return a > b;  // the larger figure first, then the greater path
  });
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(std::get<1>(r));
  return out;
}

class SortedChildrenTest : public ::testing::TestWithParam<Shape> {};

TEST_P(SortedChildrenTest, EveryOrderHoweverRead) {
  Built b;
  Build(GetParam(), &b);
  const PathNode dir(&b.tree, b.top);
  // Alone, and with gone entries and sizes then.
  for (bool compared : {false, true})
  for (ChildOrder order : {ChildOrder::kSize, ChildOrder::kDiskUsage, ChildOrder::kPath,
                           ChildOrder::kCount, ChildOrder::kGrowth, ChildOrder::kMtime}) {
    if (order == ChildOrder::kGrowth && !compared) continue;
    SCOPED_TRACE(static_cast<int>(order) + (compared ? 10 : 0));
    const Earlier earlier = compared ? b.earlier() : Earlier{};
    const std::vector<std::string> want = Expected(dir, order, compared ? &b : nullptr);
    const size_t n = want.size();

    SortedChildren all(dir, order, earlier);
    ASSERT_EQ(all.size(), n);
    std::vector<std::string> got;
    for (PathNode c : all.All()) got.push_back(c.GetPath());
    EXPECT_EQ(got, want);

    // One at a time, in an order of its own.
    SortedChildren one(dir, order, earlier);
    std::vector<size_t> at(n);
    for (size_t i = 0; i < n; ++i) at[i] = (i * 37) % n;
    std::shuffle(at.begin(), at.end(), std::mt19937(3));
    for (size_t i : at) ASSERT_EQ(one[i].GetPath(), want[i]) << i;

    // Each row's place, found without sorting.
    SortedChildren places(dir, order, earlier);
    for (size_t i = 0; i < n; i += std::max<size_t>(1, n / 50)) {
      ASSERT_EQ(places.IndexOf(all[i].id()), i) << want[i];
    }
    EXPECT_EQ(places.IndexOf(b.top), n);  // not a row

    // A screenful from the middle, then the first row.
    SortedChildren screen(dir, order, earlier);
    screen.Sort(n / 2, n / 2 + 27);
    for (size_t i = n / 2; i < std::min(n, n / 2 + 27); ++i) {
      ASSERT_EQ(screen[i].GetPath(), want[i]) << i;
    }
    if (n > 0) {
      EXPECT_EQ(screen.front().GetPath(), want[0]);
    }
  }
}

// The filter's rule spelled out: the entry's own name (the last part of a
// whole path) holds the text, ASCII letters in either case.
bool Holds(const std::string& path, const std::string& text) {
  auto lower = [](std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  };
  const std::string name = path.substr(path.rfind('/') + 1);
  return lower(name).find(lower(text)) != std::string::npos;
}

// Hidden entries left out, then the filter narrowed as typing does and
// widened again, each time after some of the rows were read: the rows are
// always those of the order spelled out that the rules keep.
TEST_P(SortedChildrenTest, FilteredHoweverRead) {
  Built b;
  Build(GetParam(), &b);
  const PathNode dir(&b.tree, b.top);
  for (bool hide : {false, true}) {
    for (ChildOrder order : {ChildOrder::kSize, ChildOrder::kDiskUsage, ChildOrder::kPath,
                             ChildOrder::kGrowth}) {
      // The order by growth with gone entries, which no child list holds.
      const bool compared = order == ChildOrder::kGrowth;
      SCOPED_TRACE(std::to_string(static_cast<int>(order)) + (hide ? " hiding" : ""));
      std::vector<std::string> shown;
      size_t hidden = 0;
      for (const std::string& p : Expected(dir, order, compared ? &b : nullptr)) {
        const bool dot = p[p.rfind('/') + 1] == '.';
        hidden += dot && hide;
        if (!dot || !hide) shown.push_back(p);
      }
      SortedChildren all(dir, order, compared ? b.earlier() : Earlier{}, hide);
      EXPECT_EQ(all.Hidden(), hidden);
      ASSERT_EQ(all.size(), shown.size());
      if (!shown.empty()) {
        EXPECT_EQ(all[shown.size() / 2].GetPath(), shown[shown.size() / 2]);
      }
      SortedChildren filtered;
      std::string typed;
      for (const char* step : {"", "e", "en", "ENT", "ENTR", "ENTR\xc3\xa9", "ENT", "en", "e",
                               "N", "n", "0", "02", "9", "0"}) {
        SCOPED_TRACE(step);
        const std::string text = step;
        // Typing on narrows; anything else selects from every child again,
        // or takes back what a text typed before chose (Backspace).
        if (!typed.empty() && text.find(typed) != std::string::npos) {
          filtered.Narrow(text);
        } else {
          filtered.Select(all, text);
        }
        typed = text;
        std::vector<std::string> want;
        int64_t largest = std::numeric_limits<int64_t>::min();
        int64_t largest_disk = std::numeric_limits<int64_t>::min();
        for (const std::string& p : shown) {
          if (Holds(p, text)) want.push_back(p);
        }
        ASSERT_EQ(filtered.size(), want.size());
        EXPECT_EQ(filtered.Hidden(), hidden);
        if (want.empty()) continue;
        // A screenful from the middle first, then everything.
        filtered.Sort(want.size() / 2, want.size() / 2 + 27);
        EXPECT_EQ(filtered[want.size() / 2].GetPath(), want[want.size() / 2]);
        std::vector<std::string> got;
        for (PathNode c : filtered.All()) {
          got.push_back(c.GetPath());
          largest = std::max(largest, c.GetSize());
          largest_disk = std::max(largest_disk, c.GetDiskUsage());
        }
        EXPECT_EQ(got, want);
        // The largest of the figure the rows are ordered by, or of both.
        if (order != ChildOrder::kDiskUsage) {
          EXPECT_EQ(filtered.LargestSize(), largest);
        }
        if (order != ChildOrder::kSize) {
          EXPECT_EQ(filtered.LargestDiskUsage(), largest_disk);
        }
      }
    }
  }
}

struct HoldsCase {
  const char* name;
  const char* text;
  bool held;
};

TEST(NameFilterTest, AsciiLettersInEitherCaseOtherBytesExactly) {
  const HoldsCase cases[] = {
      {"README.md", "readme", true},   {"readme.md", "README", true},
      {"Makefile", "FILE", true},      {"a", "", true},
      {"", "a", false},                {"short", "shorter", false},
      {"\xc3\x84rger", "\xc3\xa4", false},  // Ä is not ä
      {"\xc3\x84RGER", "rger", true}, {"caf\xc3\xa9", "CAF\xc3\xa9", true},
      {"bad\xff\xfe", "\xff", true},  {"x\x01y", "\x01Y", true},
      {"aaab", "aab", true},           {"[abc]", "[ABC]", true},
      // Places passed over by the byte under the text's last one.
      {"abcabcabd", "abcabd", true},   {"abcabcabe", "abcabd", false},
      {"xxENTRY-00", "entry-00", true}, {"entry-0123456.dat", "entry-00", false},
      {"entry-0123456.dat", "456.DAT", true}, {"zzzzzzzzzzzzzzzzab", "ZAB", true},
      {"ab", "ab", true},              {"ba", "ab", false},
      {"Xa", "xA", true},              {"a-b-c", "-c", true},
  };
  for (const HoldsCase& c : cases) {
    EXPECT_EQ(HoldsFolded(c.name, FoldAscii(c.text)), c.held) << c.name << " / " << c.text;
    // Made ready once, for names one after another.
    const NameMatcher matcher(FoldAscii(c.text));
    EXPECT_EQ(matcher.HeldBy(c.name), c.held) << c.name << " / " << c.text;
    EXPECT_TRUE(matcher.HeldBy(std::string("<") + c.text + ">")) << c.text;
  }
  EXPECT_EQ(LastName("/t/a/b.c"), "b.c");
  EXPECT_EQ(LastName("plain"), "plain");
  EXPECT_TRUE(IsHiddenName(".git"));
  EXPECT_FALSE(IsHiddenName("a.b"));
}

INSTANTIATE_TEST_SUITE_P(Shapes, SortedChildrenTest, ::testing::ValuesIn(kShapes),
                         [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace tarvex::node
