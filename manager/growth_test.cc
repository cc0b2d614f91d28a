// The growth report's places: the drill-down rule on growth spread over
// several entries and held by one, and the order and number of places.
#include "manager/growth.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/test_tree.h"

namespace tarvex::node {
namespace {

constexpr int64_t kMiB = 1 << 20;

struct Case {
  const char* name;
  std::function<void(TempDir&)> before;
  std::function<void(TempDir&)> after;
  size_t n;
  // "REL CHANGE", or "REL new CHANGE", largest first; "." is the top.
  std::vector<std::string> want;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    // All the growth in one file deep down: the directories above it give
    // way to it, however far up.
    {"HeldByOne",
     [](TempDir& t) {
       t.File("a/b/c/big", kMiB);
       t.File("a/x", 10);
     },
     [](TempDir& t) { t.File("a/b/c/big", 11 * kMiB); }, 20, {"a/b/c/big 10485760"}},
    // Spread over three files, none with 90 %: their directory is a place
    // of its own, beside each of them.
    {"Spread",
     [](TempDir& t) {
       for (const char* f : {"d/p", "d/q", "d/r"}) t.File(f, kMiB);
     },
     [](TempDir& t) {
       t.File("d/p", 5 * kMiB);
       t.File("d/q", 4 * kMiB);
       t.File("d/r", 3 * kMiB);
     },
     20, {"d 9437184", "d/p 4194304", "d/q 3145728", "d/r 2097152"}},
    // 90 % exactly is most of it; 89 % is not.
    {"NinetyPercent",
     [](TempDir& t) {
       t.File("d/x", 100);
       t.File("d/y", 100);
     },
     [](TempDir& t) {
       t.File("d/x", 1000);
       t.File("d/y", 200);
     },
     20, {"d/x 900", "d/y 100"}},
    {"EightyNinePercent",
     [](TempDir& t) {
       t.File("d/x", 100);
       t.File("d/y", 100);
     },
     [](TempDir& t) {
       t.File("d/x", 990);
       t.File("d/y", 210);
     },
     20, {"d 1000", "d/x 890", "d/y 110"}},
    // What shrank elsewhere does not hide what grew; what shrank is no
    // place.
    {"GrowthBesideShrinkage",
     [](TempDir& t) {
       t.File("d/grew", 100);
       t.File("d/shrank", 5000);
     },
     [](TempDir& t) {
       t.File("d/grew", 600);
       t.File("d/shrank", 100);
     },
     20, {"d/grew 500"}},
    // New entries grew by their whole size.
    {"NewDirectory", [](TempDir& t) { t.File("old", 10); },
     [](TempDir& t) { t.File("n/f", 3 * kMiB); }, 20, {"n/f new 3145728"}},
    // The first n only; equal growth by path. Spread over the top's
    // entries, the growth makes the top a place.
    {"FirstTwo",
     [](TempDir& t) {
       for (const char* f : {"a", "b", "c", "d"}) t.File(f, 0);
     },
     [](TempDir& t) {
       t.File("a", 100);
       t.File("b", 300);
       t.File("c", 300);
       t.File("d", 200);
     },
     2, {". 900", "b 300"}},
};

class GrowthTest : public ::testing::TestWithParam<Case> {};

TEST_P(GrowthTest, Places) {
  const Case& c = GetParam();
  TempDir td, out;
  c.before(td);
  const std::string file = out.path() + "/then.json.gz";
  {
    auto then = NewNodeManager();
    ASSERT_TRUE(then->SetRootPath(td.path()));
    ASSERT_TRUE(then->Scan().ok());
    ASSERT_TRUE(then->SaveToPath(file).ok());
  }
  c.after(td);
  auto m = NewNodeManager();
  ASSERT_TRUE(m->SetRootPath(td.path()));
  ASSERT_TRUE(m->Scan().ok());
  EXPECT_TRUE(GrowthPlaces(*m, c.n).empty()) << "no baseline, no growth";
  ASSERT_TRUE(m->SetBaseline(file).ok());
  std::vector<std::string> got;
  for (const GrowthPlace& p : GrowthPlaces(*m, c.n)) {
    EXPECT_EQ(p.now, p.node.GetSize());
    EXPECT_EQ(p.then, m->BaselineSize(p.node));
    EXPECT_EQ(p.change, p.now - p.then);
    const std::string path = p.node.GetPath();
    got.push_back((path == td.path() ? "." : path.substr(td.path().size() + 1)) +
                  (p.is_new ? " new " : " ") + std::to_string(p.change));
  }
  EXPECT_EQ(got, c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, GrowthTest, ::testing::ValuesIn(kCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace tarvex::node
