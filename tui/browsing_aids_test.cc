// The browsing aids of the browser: 'g' (percent), '.' (hidden entries),
// 'p' (names), 'j' and 'k', and '/' (the filter), on a scanned tree and on
// the same tree loaded from its snapshot.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "term/key.h"
#include "tui/filter_bar.h"
#include "tui/test_support.h"
#include "tui/ui.h"
#include "utils/progress_bar.h"
#include "utils/size_text.h"

namespace tarvex::tui {
namespace {

using term::Key;
using term::KeyEvent;
using testing::BrowserRow;
using testing::Harness;

// The tree, largest first:
//   big.bin          1 MiB
//   Docs/            readme.TXT 50000, Guide.md 30000
//   notes.txt        20000
//   nobody.dat       12000
//   .dotfile         9000
//   .hidden/         inner 3000
void MakeAidsTree(node::TempDir& td) {
  td.File("big.bin", 1 << 20);
  td.File("Docs/readme.TXT", 50000);
  td.File("Docs/Guide.md", 30000);
  td.File("notes.txt", 20000);
  td.File("nobody.dat", 12000);
  td.File(".dotfile", 9000);
  td.File(".hidden/inner", 3000);
}

const std::vector<std::string> kAll = {"big.bin", "Docs", "notes.txt", "nobody.dat", ".dotfile",
                                       ".hidden"};
const std::vector<std::string> kShown = {"big.bin", "Docs", "notes.txt", "nobody.dat"};

// What the bar column shows, as 'g' goes round.
enum class Bars { kBar, kPercent, kBoth };

struct AidsCase {
  const char* name;
  std::vector<KeyEvent> keys;
  std::vector<std::string> rows;  // the names shown, in order
  Bars bars = Bars::kBar;
  bool names = false;            // 'p'
  std::string status_tail;       // after the scan time
  std::string error_line;
  int selected = 0;
  bool typing = false;  // the filter's input is still open
};
void PrintTo(const AidsCase& c, std::ostream* os) { *os << c.name; }

std::vector<KeyEvent> Keys(const std::string& ascii) {
  std::vector<KeyEvent> out;
  for (char c : ascii) out.push_back(KeyEvent::Char(static_cast<char32_t>(c)));
  return out;
}
std::vector<KeyEvent> operator+(std::vector<KeyEvent> a, const std::vector<KeyEvent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const std::vector<KeyEvent> kEnter = {KeyEvent::Of(Key::Enter)};
const std::vector<KeyEvent> kEsc = {KeyEvent::Of(Key::Escape)};
const std::vector<KeyEvent> kBackspace = {KeyEvent::Of(Key::Backspace)};

class AidsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeAidsTree(td);
    h.manager->SetRootPath(td.path());
    h.Build();
    h.ui->scanPath();
  }
  std::string Path(const std::string& rel) const { return td.path() + "/" + rel; }

  // The row of the root's child `name`, as the settings make it: the icon,
  // the size, the bar (relative to the largest row shown) and the percent
  // of the root's total, then the path or the name.
  std::string RowOf(const std::string& name, int64_t largest, Bars bars, bool names) {
    const PathNode n = h.manager->Root().GetChild(Path(name));
    EXPECT_TRUE(n) << name;
    if (!n) return {};
    std::string row = (n.GetType() == node::NodeDir ? "📁 " : "📄 ") + utils::FormatSize(n.GetSize()) + " ";
    char percent[16];
    std::snprintf(percent, sizeof percent, "%5.1f%%",
                  100.0 * static_cast<double>(n.GetSize()) / static_cast<double>(h.manager->Root().GetSize()));
    const std::string bar = utils::FormatProgressBar(n.GetSize(), largest, 10, utils::EighthBlocks());
    if (bars == Bars::kBar) row += bar;
    if (bars == Bars::kPercent) row += percent;
    if (bars == Bars::kBoth) row += percent + std::string(" ") + bar;
    return row + " " + (names ? name : Path(name));
  }

  // Checks the rows, the status line's end, the error line and the
  // selection against `c`.
  void ExpectScreen(const AidsCase& c) {
    term::Screen s = h.Draw();
    int64_t largest = 0;
    for (const std::string& name : c.rows) {
      largest = std::max(largest, h.manager->Root().GetChild(Path(name)).GetSize());
    }
    for (size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(s.RowText(2 + static_cast<int>(i)), BrowserRow(RowOf(c.rows[i], largest, c.bars, c.names)))
          << i;
    }
    EXPECT_EQ(s.RowText(2 + static_cast<int>(c.rows.size())), std::string(120, ' '));
    EXPECT_EQ(h.ui->list->GetCurrentItem(), c.selected);
    if (!c.rows.empty()) {
      EXPECT_EQ(s.At(1, 2 + c.selected).style.bg, term::Color::White);
    }
    if (c.typing) {
      // The input over the status line, the cursor after the text.
      EXPECT_EQ(s.RowText(29).substr(0, 1 + std::string(kFilterLabel).size()), std::string(" ") + kFilterLabel);
      EXPECT_NE(s.cursor(), std::nullopt);
    } else {
      const std::string status = s.RowText(29);
      const size_t at = status.find("Scaning time = ");
      ASSERT_NE(at, std::string::npos);
      const size_t end = status.find(' ', at + 15);
      EXPECT_EQ(status.substr(end), c.status_tail + std::string(status.size() - end - c.status_tail.size(), ' '))
          << status;
    }
    EXPECT_EQ(s.RowText(28), BrowserRow(c.error_line));
  }

  node::TempDir td;
  Harness h;
};

class AidsKeyTable : public AidsTest,
                     public ::testing::WithParamInterface<std::tuple<AidsCase, bool>> {};

// Each key on the scanned tree and on the same tree loaded from its
// snapshot: a load changes none of what they show.
TEST_P(AidsKeyTable, ChangesTheScreenAsExpected) {
  const auto& [c, loaded] = GetParam();
  node::InTempWorkDir work;
  if (loaded) {
    h.Press(U'S');
    h.Press(U'L');
    ASSERT_EQ(h.ui->err, "");
    ASSERT_TRUE(h.manager->FromSnapshot());
  }
  for (const KeyEvent& k : c.keys) h.Press(k);
  ExpectScreen(c);
  EXPECT_EQ(h.ui->app->root() == h.ui->main, !c.typing);
}

const char* const kOneHidden = " --- 2 hidden";

INSTANTIATE_TEST_SUITE_P(
    Table, AidsKeyTable,
    ::testing::Combine(
        ::testing::Values(
            AidsCase{"Nothing", {}, kAll},
            AidsCase{"Percent", Keys("g"), kAll, Bars::kPercent},
            AidsCase{"PercentAndBar", Keys("gg"), kAll, Bars::kBoth},
            AidsCase{"BarAgain", Keys("ggg"), kAll},
            AidsCase{"Hidden", Keys("."), kShown, Bars::kBar, false, kOneHidden},
            AidsCase{"HiddenShownAgain", Keys(".."), kAll},
            AidsCase{"Names", Keys("p"), kAll, Bars::kBar, true},
            AidsCase{"PathsAgain", Keys("pp"), kAll},
            AidsCase{"AllOfThem", Keys(".pgg"), kShown, Bars::kBoth, true, kOneHidden},
            AidsCase{"J", Keys("jj"), kAll, Bars::kBar, false, "", "", 2},
            AidsCase{"K", Keys("jjk"), kAll, Bars::kBar, false, "", "", 1},
            AidsCase{"KWraps", Keys("k"), kAll, Bars::kBar, false, "", "", 5},
            // The rows narrow with every character typed; ASCII letters in
            // either case.
            AidsCase{"FilterTyping", Keys("/T"), {"notes.txt", "nobody.dat", ".dotfile"}, Bars::kBar,
                     false, "", "filter \"T\": 3 matches", 0, true},
            AidsCase{"FilterNarrowed", Keys("/TX"), {"notes.txt"}, Bars::kBar, false, "",
                     "filter \"TX\": 1 match", 0, true},
            AidsCase{"FilterWidened", Keys("/DOTx") + kBackspace + kBackspace, {"Docs", ".dotfile"},
                     Bars::kBar, false, "", "filter \"DO\": 2 matches", 0, true},
            AidsCase{"FilterMatchesNothing", Keys("/zzz"), {}, Bars::kBar, false, "",
                     "filter \"zzz\": 0 matches", 0, true},
            AidsCase{"FilterKept", Keys("/o") + kEnter + Keys("j"), {"Docs", "notes.txt", "nobody.dat", ".dotfile"},
                     Bars::kBar, false, "", "filter \"o\": 4 matches", 1},
            AidsCase{"FilterOfTheShownOnly", Keys("./o") + kEnter, {"Docs", "notes.txt", "nobody.dat"},
                     Bars::kBar, false, kOneHidden, "filter \"o\": 3 matches"},
            AidsCase{"FilterEndedByEsc", Keys("/o") + kEsc, kAll},
            AidsCase{"FilterEditedAgain", Keys("/o") + kEnter + Keys("/b"), {"nobody.dat"}, Bars::kBar,
                     false, "", "filter \"ob\": 1 match", 0, true},
            AidsCase{"FilterEmptied", Keys("/o") + kBackspace + kEnter, kAll}),
        ::testing::Bool()),
    [](const auto& tp) {
      return std::string(std::get<0>(tp.param).name) + (std::get<1>(tp.param) ? "Loaded" : "Scanned");
    });

// The settings hold through moves, refreshes, loads and new scans; the
// filter only while its directory is shown.
TEST_F(AidsTest, SettingsStayFilterStaysInItsDirectory) {
  node::InTempWorkDir work;
  h.Press(U'S');
  for (const KeyEvent& k : Keys(".gp/o") + kEnter) h.Press(k);
  const AidsCase filtered{"", {}, {"Docs", "notes.txt", "nobody.dat"}, Bars::kPercent, true, kOneHidden,
                          "filter \"o\": 3 matches"};
  ExpectScreen(filtered);
  h.Press(U'f');  // the same directory: the filter stays
  ExpectScreen(filtered);
  h.Press(Key::Right);
  ASSERT_EQ(h.manager->GetCurrentNode().GetPath(), Path("Docs"));
  term::Screen docs = h.Draw();
  EXPECT_EQ(docs.RowText(28), BrowserRow(""));
  EXPECT_NE(docs.RowText(2).find("% readme.TXT"), std::string::npos) << docs.RowText(2);
  h.Press(Key::Left);
  const AidsCase unfiltered{"", {}, kShown, Bars::kPercent, true, kOneHidden};
  ExpectScreen(unfiltered);
  h.Press(U'L');
  ExpectScreen(unfiltered);
  h.ui->scanPath(ScanKind::kInput, td.path());
  ExpectScreen(unfiltered);
}

// Control characters cannot be typed; a format character that would turn
// the rest of the line around shows as a replacement.
TEST_F(AidsTest, FilterTextIsDrawnSafely) {
  h.Press(U'/');
  for (char32_t c : {U'\x1b', U'\x07', U'\u202e', U'o'}) h.Press(KeyEvent::Char(c));
  h.Press(Key::Enter);
  EXPECT_EQ(h.ui->filter, "\u202eo");
  EXPECT_EQ(h.Row(28), BrowserRow("filter \"\ufffdo\": 0 matches"));
}

}  // namespace
}  // namespace tarvex::tui
