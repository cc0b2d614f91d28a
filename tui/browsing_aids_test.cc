// The browsing aids of the browser: 'g' (percent), '.' (hidden entries),
// 'p' (names), 'j' and 'k', '/' (the filter), 'm' and 'M' (times), 'i'
// (details) and 't' (largest files), on a scanned tree and on the same tree
// loaded from its snapshot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "term/key.h"
#include "term/screen.h"
#include "term/text.h"
#include "tui/details_dialog.h"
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
// notes.txt was last changed at 2021-03-04 05:06:07 UTC and may be read by
// its owner and group; nobody.dat belongs to a user and a group that have
// no name, where the tests may give it away (as root). The others were
// changed on 2022-01-01 (UTC), each at another minute (kTimes), the
// directories themselves at 00:00, before what they hold.
constexpr int64_t kNotesTime = 1614834367;
constexpr int64_t kNewYear = 1640995200;
constexpr uid_t kNoName = 54321;
const std::pair<const char*, int64_t> kTimes[] = {
    {"big.bin", kNewYear + 60},          {"Docs/Guide.md", kNewYear + 120},
    {"nobody.dat", kNewYear + 180},      {".dotfile", kNewYear + 240},
    {"Docs/readme.TXT", kNewYear + 300}, {".hidden/inner", kNewYear + 360},
    {"notes.txt", kNotesTime},           {"Docs", kNewYear},
    {".hidden", kNewYear}};
// The newest time of each row at the top, as the time column shows it.
const std::map<std::string, std::string> kTimeText = {
    {"big.bin", "2022-01-01 00:01"},  {"Docs", "2022-01-01 00:05"},
    {"notes.txt", "2021-03-04 05:06"}, {"nobody.dat", "2022-01-01 00:03"},
    {".dotfile", "2022-01-01 00:04"}, {".hidden", "2022-01-01 00:06"}};
void MakeAidsTree(node::TempDir& td) {
  td.File("big.bin", 1 << 20);
  td.File("Docs/readme.TXT", 50000);
  td.File("Docs/Guide.md", 30000);
  td.File("notes.txt", 20000);
  td.File("nobody.dat", 12000);
  td.File(".dotfile", 9000);
  td.File(".hidden/inner", 3000);
  const std::string notes = td.path() + "/notes.txt";
  ASSERT_EQ(chmod(notes.c_str(), 0640), 0);
  for (const auto& [rel, time] : kTimes) {
    const struct timespec times[2] = {{time, 0}, {time, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (td.path() + "/" + rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << rel;
  }
  if (geteuid() == 0) {
    ASSERT_EQ(chown((td.path() + "/nobody.dat").c_str(), kNoName, kNoName), 0);
  }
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
  bool times = false;   // 'm'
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
    // Times read in one zone wherever the tests run.
    setenv("TZ", "UTC", 1);
    tzset();
    MakeAidsTree(td);
    h.manager->SetRootPath(td.path());
    h.Build();
    h.ui->scanPath();
  }
  std::string Path(const std::string& rel) const { return td.path() + "/" + rel; }
  // 'S' then 'L': the same tree, from its snapshot.
  void SaveAndLoad() {
    h.Press(U'S');
    h.Press(U'L');
    ASSERT_EQ(h.ui->err, "");
    ASSERT_TRUE(h.manager->FromSnapshot());
  }

  // The row of the root's child `name`, as the settings make it: the icon,
  // the size, the bar (relative to the largest row shown) and the percent
  // of the root's total, then the path or the name.
  std::string RowOf(const std::string& name, int64_t largest, Bars bars, bool names, bool times) {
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
    if (times) row += " " + kTimeText.at(name);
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
      EXPECT_EQ(s.RowText(2 + static_cast<int>(i)), BrowserRow(RowOf(c.rows[i], largest, c.bars, c.names, c.times)))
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
  if (loaded) ASSERT_NO_FATAL_FAILURE(SaveAndLoad());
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

struct TimesCase {
  const char* name;
  std::vector<KeyEvent> keys;
  AidsCase scanned;  // with times recorded
  AidsCase loaded;   // from a snapshot, which records none
};
void PrintTo(const TimesCase& c, std::ostream* os) { *os << c.name; }

class TimesKeyTable : public AidsTest,
                      public ::testing::WithParamInterface<std::tuple<TimesCase, bool>> {};

// 'm' and 'M' on the scanned tree, and on the same tree loaded from its
// snapshot, where they change nothing and say why.
TEST_P(TimesKeyTable, ChangesTheScreenAsExpected) {
  const auto& [c, loaded] = GetParam();
  node::InTempWorkDir work;
  if (loaded) ASSERT_NO_FATAL_FAILURE(SaveAndLoad());
  for (const KeyEvent& k : c.keys) h.Press(k);
  ExpectScreen(loaded ? c.loaded : c.scanned);
}

const std::vector<std::string> kByTime = {".hidden", "Docs", ".dotfile", "nobody.dat", "big.bin",
                                          "notes.txt"};
AidsCase Shows(std::vector<std::string> rows, bool times, std::string tail = "", std::string err = "") {
  return AidsCase{"", {}, std::move(rows), Bars::kBar, false, std::move(tail), std::move(err), 0, false, times};
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimesKeyTable,
    ::testing::Combine(::testing::Values(
        TimesCase{"Column", Keys("m"), Shows(kAll, true), Shows(kAll, false, "", kNoTimesInSnapshot)},
        TimesCase{"ColumnOff", Keys("mm"), Shows(kAll, false), Shows(kAll, false, "", kNoTimesInSnapshot)},
        TimesCase{"ByTime", Keys("M"), Shows(kByTime, false), Shows(kAll, false, "", kNoTimesInSnapshot)},
        TimesCase{"BySizeAgain", Keys("MM"), Shows(kAll, false), Shows(kAll, false, "", kNoTimesInSnapshot)},
        TimesCase{"ByTimeWithTheColumnAndHidden", Keys("mM."),
                  Shows({"Docs", "nobody.dat", "big.bin", "notes.txt"}, true, kOneHidden),
                  Shows(kShown, false, kOneHidden, kNoTimesInSnapshot)},
        TimesCase{"ByTimeFiltered", Keys("M/o") + kEnter,
                  Shows({"Docs", ".dotfile", "nobody.dat", "notes.txt"}, false, "",
                        "filter \"o\": 4 matches"),
                  Shows({"Docs", "notes.txt", "nobody.dat", ".dotfile"}, false, "",
                        "filter \"o\": 4 matches --- " + std::string(kNoTimesInSnapshot))}),
                       ::testing::Bool()),
    [](const auto& tp) {
      return std::string(std::get<0>(tp.param).name) + (std::get<1>(tp.param) ? "Loaded" : "Scanned");
    });

// The time column and the order by time hold through moves, refreshes and
// new scans; a load shows neither and says so, and the next scan brings
// them back.
TEST_F(AidsTest, TimesStayThroughMovesAndScans) {
  node::InTempWorkDir work;
  h.Press(U'S');
  h.Press(U'm');
  h.Press(U'M');
  const AidsCase by_time = Shows(kByTime, true);
  ExpectScreen(by_time);
  h.Press(U'f');
  ExpectScreen(by_time);
  h.Press(Key::Down);
  h.Press(Key::Right);
  ASSERT_EQ(h.manager->GetCurrentNode().GetPath(), Path("Docs"));
  EXPECT_EQ(h.Row(2), BrowserRow("📄 " + utils::FormatSize(50000) + " [██████████] 2022-01-01 00:05 " +
                                 Path("Docs/readme.TXT")));
  EXPECT_EQ(h.Row(3), BrowserRow("📄 " + utils::FormatSize(30000) + " " +
                                 utils::FormatProgressBar(30000, 50000, 10, utils::EighthBlocks()) +
                                 " 2022-01-01 00:02 " + Path("Docs/Guide.md")));
  h.Press(Key::Left);
  ExpectScreen(by_time);
  h.Press(U'L');
  ExpectScreen(Shows(kAll, false, "", kNoTimesInSnapshot));
  h.ui->scanPath(ScanKind::kInput, td.path());
  ExpectScreen(Shows(kByTime, true, "", kNoTimesInSnapshot));
}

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

// 'i' on the row of `name` at the top: the box's text as drawn, its rows
// joined by line feeds with their blanks trimmed.
std::string DetailsOf(Harness& h, const std::string& path) {
  for (size_t i = 0; i < h.ui->nodes.size(); ++i) {
    if (h.ui->nodes[i].GetPath() == path) h.ui->list->SetCurrentItem(static_cast<int>(i));
  }
  EXPECT_EQ(h.ui->nodes[static_cast<size_t>(h.ui->list->GetCurrentItem())].GetPath(), path);
  h.Press(U'i');
  EXPECT_NE(std::dynamic_pointer_cast<DetailsDialog>(h.ui->app->root()), nullptr);
  term::Screen s = h.Draw();
  std::string text;
  for (int y = 0; y < Harness::kHeight; ++y) {
    std::string row = s.RowText(y);
    // Inside the border: from "║ " to " ║".
    const size_t left = row.find("\u2551");
    const size_t right = row.rfind("\u2551");
    if (left == std::string::npos || right == left) continue;
    row = row.substr(left + 3, right - left - 3);
    row.erase(0, row.find_first_not_of(' '));
    row.erase(row.find_last_not_of(' ') + 1);
    if (!row.empty()) text += row + "\n";
  }
  return text;
}

// The box's fields: the tree's figures and the entry's status now, read
// by its name in its directory.
TEST_F(AidsTest, DetailsOfAFile) {
  struct stat st;
  ASSERT_EQ(lstat(Path("notes.txt").c_str(), &st), 0);
  const std::string owner = getpwuid(geteuid())->pw_name;
  const std::string want = Path("notes.txt") + "\n" +
                           "Kind:        file\n"
                           "Size:        20000 bytes (19.5 KiB)\n"
                           "Disk usage:  " + std::to_string(h.manager->Root().GetChild(Path("notes.txt")).GetDiskUsage()) +
                           " bytes (" + utils::SizeText(h.manager->Root().GetChild(Path("notes.txt")).GetDiskUsage()) + ")\n"
                           "Items:       1\n"
                           "Modified:    2021-03-04 05:06\n"
                           "Owner:       " + owner + " (" + std::to_string(geteuid()) + ")\n" +
                           "Permissions: -rw-r-----\n"
                           "Inode:       " + std::to_string(st.st_ino) + "\n"
                           "Links:       1\n"
                           "Device:      " + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) + "\n"
                           "Any key closes this box\n";
  std::string shown = DetailsOf(h, Path("notes.txt"));
  // The group's name depends on the system: the line is checked apart.
  const size_t group = shown.find("Group:       ");
  ASSERT_NE(group, std::string::npos) << shown;
  EXPECT_NE(shown.find(" (" + std::to_string(getegid()) + ")\n", group), std::string::npos) << shown;
  shown.erase(group, shown.find('\n', group) + 1 - group);
  EXPECT_EQ(shown, want);
  // Any key closes it; the browser is as it was, the selection included.
  const int selected = h.ui->list->GetCurrentItem();
  h.Press(U'q');
  EXPECT_EQ(h.ui->app->root(), h.ui->main);
  EXPECT_EQ(h.ui->list->GetCurrentItem(), selected);
}

// An owner and a group the system has no names for show as numbers.
TEST_F(AidsTest, DetailsOfAnOwnerWithoutAName) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away takes root";
  ASSERT_EQ(getpwuid(kNoName), nullptr) << "the test's user number has a name here";
  const std::string shown = DetailsOf(h, Path("nobody.dat"));
  EXPECT_NE(shown.find("Owner:       54321\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Group:       54321\n"), std::string::npos) << shown;
}

// Entries changed since the scan: one gone, one whose directory is now a
// symbolic link (never followed: its target's status is not shown), and
// the same after a load, which records no disk usage.
TEST_F(AidsTest, DetailsOfEntriesChangedSinceTheScan) {
  node::InTempWorkDir work;
  ASSERT_EQ(unlink(Path("notes.txt").c_str()), 0);
  std::string shown = DetailsOf(h, Path("notes.txt"));
  EXPECT_NE(shown.find("Items:       1\nModified:    2021-03-04 05:06\nOn disk:     no longer on disk\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Owner:"), std::string::npos) << shown;
  h.Press(Key::Escape);

  h.Press(U'S');
  h.Press(U'L');
  shown = DetailsOf(h, Path("big.bin"));
  EXPECT_NE(shown.find("Disk usage:  not recorded in a snapshot\n"), std::string::npos) << shown;
  // Nor times: the file's own, read afresh, says so.
  EXPECT_NE(shown.find("Modified:    2022-01-01 00:01 (on disk)\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Permissions: -"), std::string::npos) << shown;
  h.Press(Key::Escape);

  // Into Docs, which then becomes a link to a directory holding a file of
  // the same name.
  h.Press(Key::Down);
  h.Press(Key::Right);
  ASSERT_EQ(h.manager->GetCurrentNode().GetPath(), Path("Docs"));
  node::TempDir elsewhere;
  elsewhere.File("readme.TXT", 1);
  std::filesystem::rename(Path("Docs"), Path("Docs.old"));
  ASSERT_EQ(symlink(elsewhere.path().c_str(), Path("Docs").c_str()), 0);
  shown = DetailsOf(h, Path("Docs/readme.TXT"));
  // The reason is said of Docs, by its path (cut in the middle here).
  EXPECT_NE(shown.find("On disk:     " + td.path().substr(0, 8)), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Inode:"), std::string::npos) << shown;
}

// 't': every file below the directory shown, at any depth, largest first,
// by its path below it; Right goes to a file's directory with the file
// selected, Left and 'q' back to the browser as it was.
TEST_F(AidsTest, LargestFilesAndRightToOne) {
  node::InTempWorkDir work;
  for (bool loaded : {false, true}) {
    SCOPED_TRACE(loaded ? "loaded" : "scanned");
    if (loaded) {
      ASSERT_NO_FATAL_FAILURE(SaveAndLoad());
    }
    h.Press(Key::Down);
    h.Press(U't');
    ASSERT_EQ(h.ui->app->root(), h.ui->largestFrame);
    term::Screen s = h.Draw();
    EXPECT_EQ(s.RowText(0), BrowserRow("The 7 largest files below " + td.path()));
    EXPECT_EQ(s.RowText(1), BrowserRow(kLargestHelp));
    const std::pair<int64_t, const char*> files[] = {
        {1 << 20, "big.bin"},   {50000, "Docs/readme.TXT"}, {30000, "Docs/Guide.md"},
        {20000, "notes.txt"},   {12000, "nobody.dat"},      {9000, ".dotfile"},
        {3000, ".hidden/inner"}};
    for (size_t i = 0; i < std::size(files); ++i) {
      EXPECT_EQ(s.RowText(2 + static_cast<int>(i)),
                BrowserRow(utils::FormatSize(files[i].first) + " " +
                           utils::FormatProgressBar(files[i].first, 1 << 20, 10, utils::EighthBlocks()) +
                           " " + files[i].second))
          << i;
    }
    EXPECT_EQ(s.RowText(9), std::string(120, ' '));
    // Back to the browser as it was, with either key.
    for (char32_t back : {U'q', U'\0'}) {
      h.Press(back == 0 ? KeyEvent::Of(Key::Left) : KeyEvent::Char(back));
      EXPECT_EQ(h.ui->app->root(), h.ui->main);
      EXPECT_EQ(h.ui->list->GetCurrentItem(), 1);
      h.Press(U't');
    }
    h.Press(U'j');
    h.Press(U'j');
    h.Press(U'k');  // Docs/readme.TXT
    h.Press(Key::Right);
    EXPECT_EQ(h.ui->app->root(), h.ui->main);
    EXPECT_EQ(h.manager->GetCurrentNode().GetPath(), Path("Docs"));
    EXPECT_EQ(h.ui->nodes[static_cast<size_t>(h.ui->list->GetCurrentItem())].GetPath(), Path("Docs/readme.TXT"));
    // From Docs, in the order by path, to Guide.md.
    h.Press(U'n');
    h.Press(U't');
    h.Press(Key::Down);
    h.Press(Key::Right);
    EXPECT_EQ(h.ui->nodes[static_cast<size_t>(h.ui->list->GetCurrentItem())].GetPath(), Path("Docs/Guide.md"));
    EXPECT_EQ(h.ui->list->GetCurrentItem(), 0);
    h.Press(U'n');
    h.Press(Key::Left);
    EXPECT_EQ(h.ui->err, "");
  }
}

// The box is as wide as its widest line, up to the screen's width: a long
// path and long owner and group names show whole where they fit, and what
// does not fit is cut in the middle, the box staying on the screen.
TEST(DetailsBoxTest, WidensToItsTextUpToTheScreen) {
  Details d;
  d.path = "/srv/" + std::string(60, 'p') + "/" + std::string(80, 'q') + "/end.dat";
  d.size = 1;
  d.count = 1;
  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  st.st_nlink = 1;
  d.status = st;
  d.owner = "svc-" + std::string(70, 'o') + " (4000001)";
  d.group = "grp-" + std::string(40, 'g') + " (4000002)";
  const std::string label = "Owner:       ";
  ASSERT_EQ(d.path.size(), 154u);
  ASSERT_EQ(label.size() + d.owner.size(), 97u);
  // The text's width in columns: the path's, or what the screen leaves.
  const std::pair<int, int> cases[] = {{80, 76}, {120, 116}, {200, 154}};
  for (const auto& [width, text_width] : cases) {
    SCOPED_TRACE(width);
    DetailsDialog dialog(d);
    term::Screen screen(width, 30);
    dialog.Draw(screen);
    std::vector<std::string> lines;
    for (int y = 0; y < 30; ++y) {
      // Without the focus, the sides are single lines.
      const std::string row = screen.RowText(y);
      const size_t left = row.find("\u2502");
      if (left == std::string::npos) continue;
      // Centred, the border and a blank on either side of the text.
      EXPECT_EQ(left, static_cast<size_t>((width - text_width - 4) / 2)) << row;
      const size_t right = row.find("\u2502", left + 1);
      ASSERT_NE(right, std::string::npos) << row;
      std::string line = row.substr(left + 4, right - left - 5);
      EXPECT_EQ(term::DisplayWidth(line), text_width) << line;
      line.erase(line.find_last_not_of(' ') + 1);
      if (!line.empty()) lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], text_width >= 154 ? d.path : term::FitMiddle(d.path, text_width));
    auto field = [&](const std::string& head, const std::string& value) {
      const int room = text_width - 13;
      return head + (static_cast<int>(value.size()) <= room ? value : term::FitMiddle(value, room));
    };
    EXPECT_NE(std::find(lines.begin(), lines.end(), field(label, d.owner)), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), field("Group:       ", d.group)), lines.end());
  }
}

TEST(ModeTextTest, Table) {
  const std::pair<mode_t, const char*> cases[] = {
      {S_IFREG | 0640, "-rw-r-----"},  {S_IFDIR | 0755, "drwxr-xr-x"},
      {S_IFLNK | 0777, "lrwxrwxrwx"},  {S_IFDIR | 01777, "drwxrwxrwt"},
      {S_IFDIR | 01776, "drwxrwxrwT"}, {S_IFREG | 04755, "-rwsr-xr-x"},
      {S_IFREG | 04644, "-rwSr--r--"}, {S_IFREG | 02755, "-rwxr-sr-x"},
      {S_IFREG | 02745, "-rwxr-Sr-x"}, {S_IFCHR | 0620, "crw--w----"},
      {S_IFBLK | 0660, "brw-rw----"},  {S_IFIFO | 0600, "prw-------"},
      {S_IFSOCK | 0755, "srwxr-xr-x"}, {S_IFREG | 0, "----------"},
  };
  for (const auto& [mode, want] : cases) EXPECT_EQ(ModeText(mode), want) << std::oct << mode;
}

}  // namespace
}  // namespace tarvex::tui
