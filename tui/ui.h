// The terminal interface: the UI record that holds the state of the three
// screens (browser, path input, help dialog) and the operations on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "manager/manager.h"
#include "tree/node.h"
#include "tree/sorted_children.h"
#include "term/application.h"
#include "term/frame.h"
#include "term/input_field.h"
#include "term/key.h"
#include "term/list.h"
#include "term/terminal.h"
#include "tui/progress_view.h"

namespace tarvex::tui {

using NodeManager = node::NodeManager;
using PathNode = node::PathNode;

// The texts of the browser and the path input.
inline constexpr const char* kTitleLine =
    "tarvex test ~ Use the arrow keys to navigate, press ? for help";
inline constexpr const char* kInputLabel = "Input Path: ";
inline constexpr const char* kInvalidLabel = "Invalid Path";
inline constexpr const char* kNoChildren = "no children nodes";
inline constexpr const char* kNoDiskUsageInSnapshot = "disk usage is not recorded in a snapshot";
inline constexpr const char* kNoTimesInSnapshot = "modification times are not recorded in a snapshot";
inline constexpr const char* kFilterLabel = "Filter: ";
// 't': how many files, and the keys of their screen.
inline constexpr size_t kLargestFiles = 100;
inline constexpr const char* kLargestHelp = "--- \u2192 go to the file, \u2190 or q back";
// 'G' without a baseline, and 'a' with one.
inline constexpr const char* kNoBaseline = "no baseline to compare with: start with --compare=FILE";
inline constexpr const char* kNoDiskUsageInBaseline =
    "the baseline records no disk usage: changes stay in apparent size";
// The size of a row whose entry is gone since the baseline.
inline constexpr const char* kGoneMark = "gone";
// What a marked row shows in its icon cell, in the list's accent colours.
inline constexpr std::string_view kMarkCell = "* ";
// Wide enough to reach the right edge of any screen.
inline constexpr int kInputFieldWidth = 4096;

// What a scan is for, which decides what shows when it is stopped: the
// first scan of the path given at start-up, a path typed in the path input,
// or the current directory again ('f').
enum class ScanKind { kStartup, kInput, kRefresh };

// How the interface starts, as the command line asks.
struct StartOptions {
  // The manager holds a loaded snapshot: the browser shows it from its top,
  // with no first scan.
  bool loaded = false;
  // Nothing that changes files is to be offered.
  bool read_only = false;
  // Sizes shown as disk usage from the start, as 'a' switches them.
  bool disk_usage = false;
  // Rows show names rather than full paths from the start, as 'p' switches.
  bool names = false;
};

// A delete or a move to the trash running on a thread of its own, and what
// it shares with the interface. A removal of a moment ends before the
// progress screen would show; `watched` tells the thread that it shows, so
// that the end is posted to the event loop.
struct Removal {
  explicit Removal(bool disk) : control(disk) {}
  node::RemoveControl control;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;     // under mu
  bool watched = false;  // under mu
  Status result;         // under mu, once done
};

// The orders of the browser's rows: by size ('n', 'C', 'G' and 'M' switch
// back to it), by path ('n'), by item count ('C'), by growth since the
// baseline ('G') and by modification time ('M').
enum class RowOrder { kSize, kPath, kCount, kGrowth, kTime };

// What the column after the size shows ('g' goes round them): the bar
// relative to the largest row, the share of the directory's total, or both.
enum class BarColumn { kBar, kPercent, kBoth };

class FilterBar;

// One per run. Owns the toolkit objects and a running scan's thread; refers
// to the tree manager. Handlers installed on the widgets point back at it,
// so it never moves (NewUI hands it out behind a pointer).
struct UI {
  std::unique_ptr<term::Application> app;
  std::shared_ptr<term::Frame> main;  // the browser screen around `list`
  std::string msg;                    // stays empty: no screen has a message line
  std::string err;                    // the error line: the latest failure
  std::shared_ptr<term::List> list;
  NodeManager* node = nullptr;
  // Item i of `list` shows nodes[i]; sorted only as far as it is shown.
  node::SortedChildren nodes;
  std::shared_ptr<term::InputField> inputPath;  // made by ShowMain

  // How the browser shows the rows; kept across moves, scans and loads.
  // 'a': sizes, bars, the size order and the status line in disk usage
  // rather than apparent length. A tree loaded from a snapshot has no disk
  // usage: it shows apparent lengths whatever this says.
  bool diskUsage = false;
  bool countColumn = false;  // 'c': each directory's item count
  RowOrder order = RowOrder::kSize;
  BarColumn barColumn = BarColumn::kBar;  // 'g'
  bool hideDot = false;    // '.': entries whose names begin with "." left out
  bool namesOnly = false;  // 'p': each row's path relative to the directory
  // 'm': the newest modification time of each row's entry and everything
  // below it. A tree loaded from a snapshot has none: no column shows.
  bool timeColumn = false;

  // '/': the rows narrowed to the names that hold `filter`, while the
  // directory at `filterDir` is shown; going elsewhere ends it. While it
  // holds, `allChildren` holds every row it chooses from.
  std::string filter;
  std::string filterDir;
  node::SortedChildren allChildren;
  std::shared_ptr<FilterBar> filterBar;  // the input, made by the first '/'

  // 't': the screen of the largest files below the directory shown, made
  // by the first 't', and the files it lists.
  std::shared_ptr<term::Frame> largestFrame;
  std::shared_ptr<term::List> largestList;
  std::vector<PathNode> largest;

  // While a scan runs: the screen that shows it, what it shares with the
  // scan's thread, and the keys typed meanwhile, handled after it in order.
  std::shared_ptr<ProgressView> progress;
  std::unique_ptr<node::ScanControl> scanControl;
  std::thread scanThread;
  std::deque<term::KeyEvent> heldKeys;
  // While a delete or a move to the trash runs in the background (then
  // with the same progress screen and held keys).
  std::unique_ptr<Removal> removal;
  // True while the held keys are handled: none of them confirms a delete,
  // since the question they would answer was not on the screen when typed.
  bool replayingKeys = false;

  UI() = default;
  ~UI();
  UI(const UI&) = delete;
  UI& operator=(const UI&) = delete;

  // Scans `path` as the new root (kStartup, kInput) or the current
  // directory again (kRefresh); a failure's text goes to `err`. Then shows
  // the browser, rendered. While the event loop runs, the scan runs on a
  // thread of its own with the progress screen shown, and Esc stops it,
  // leaving everything as it was; otherwise it runs here, to its end.
  void scanPath(ScanKind kind = ScanKind::kStartup, std::string path = {});
  // The same on a thread of its own, with the progress screen shown, even
  // before the event loop runs; the loop takes its end.
  void startScan(ScanKind kind, std::string path);
  bool scanning() const { return scanThread.joinable(); }
  // Stops a running scan and waits for its thread.
  void stopScan();
  // Deletes or moves to the trash `entries` (tui/removal.cc), on a thread
  // of its own while the event loop runs, the progress screen showing once
  // it lasts; then shows the browser with row `row` selected and a failure
  // on the error line.
  void removeEntries(std::vector<PathNode> entries, node::Disposal how, int row);
  bool removing() const { return removal != nullptr; }
  // Stops a running removal at once, with no scan of what is left (the
  // program is quitting), and waits for its thread.
  void abandonRemoval();
  // Rebuilds the rows and the four text lines from the current directory.
  void renderList();
  // Replaces every item of `list` by `count` rows that `row` makes when
  // they are shown; the first becomes selected.
  void drawList(int count, term::List::ItemSource row);
  // The row of nodes[index].
  std::string renderLine(std::size_t index);
  // After a load: says on the error line that the sizes stay apparent,
  // when disk usage was asked for, or else that no times show, when they
  // were.
  void noteSnapshotSizes();
  // While disk usage is shown beside a baseline: says on the error line
  // that the changes stay apparent.
  void noteBaselineSizes();
  // True when the sizes shown are disk usage.
  bool showingDiskUsage() const { return diskUsage && node->DiskUsageRecorded(); }
  // True when the rows show their modification times.
  bool showingTimes() const { return timeColumn && node->HasMtimes(); }
  // Replaces the title, path, status and error lines.
  void drawHeaderFooter();
  // The status and error lines' texts.
  std::string statusLine() const;
  std::string errorLine();
  // '/': shows the filter's input at the bottom of the browser; each change
  // of its text narrows the rows at once (tui/filter_bar.cc).
  void showFilter();
  void setFilter(std::string text);
  // The change of `entry` since the baseline: "+1.2 GiB", "−340.0 MiB",
  // "new", or `unchanged`.
  std::string changeText(PathNode entry, const std::string& unchanged) const;
  // What the status line ends with while entries are marked: " --- N
  // marked, SIZE", the size as the rows show sizes; else nothing.
  std::string markedText() const;
  // Shows the help dialog, on its first page.
  void showHelp();
  bool helpKeysShown = false;  // the help dialog shows its second page
  // 'i': the details of the selected row in a box (tui/details_dialog.cc),
  // its status read afresh; any key closes it.
  void showDetails();
  // 't': the largest files below the directory shown, on a screen of
  // their own (tui/largest.cc).
  void showLargest();
  // Its key capture: Right goes to the selected file in the browser, Left
  // and 'q' go back, 'j' and 'k' move.
  std::optional<term::KeyEvent> largestKey(const term::KeyEvent& event);
  // 'b': a shell in the directory shown (tui/shell.cc), with the terminal
  // given back meanwhile; afterwards the browser as it was.
  void runShell();
  // 'd': asks whether to delete the marked entries, or the selected row
  // when none is marked (tui/delete_dialog.cc), or puts the reason it is
  // refused on the error line.
  void askDelete();
  // 'x': marks or unmarks the selected row and selects the next one.
  void toggleMark();
  // Runs the event loop until the user quits. When the terminal cannot be
  // used, writes the reason to standard error and ends the process with
  // status 2.
  void run();

  // The key capture of the browser's list: consumes Right, Left, '?', 'L',
  // 'R', 'S', 'd', 'f', 'q', 'a', 'c', 'n', 'C', 'G', 'g', '.', 'p', '/', 'i', 'b', 't',
  // 'm', 'M', 'x' and 'X', hands 'j' and 'k' on as Down and Up, and
  // everything else as it is ('d', 'i' and 'x' too when the list is empty).
  std::optional<term::KeyEvent> browserKey(const term::KeyEvent& event);
  // The key capture of the help dialog: closes it on 'q', Enter and Esc;
  // '?' goes to the other page.
  std::optional<term::KeyEvent> helpKey(const term::KeyEvent& event);
  // The key capture of the delete dialog about `entries`, asked from row
  // `row`: closes it; 'y' deletes them, 't' moves them to the trash, and
  // the browser comes back with the same row selected (the last one when
  // it was the last).
  std::optional<term::KeyEvent> deleteKey(const term::KeyEvent& event,
                                          const std::vector<PathNode>& entries, int row);
  // Called by the path input when editing ends with `key`.
  void inputDone(term::Key key);
  // The key capture of the progress screen: Esc stops the scan or the
  // removal; every other key waits until it is over.
  std::optional<term::KeyEvent> progressKey(const term::KeyEvent& event);

 private:
  // The scan itself, on whichever thread runs it.
  Status runScan(ScanKind kind, const std::string& path, node::ScanControl* control);
  // Runs on the event loop's thread once the scan has ended with `st`.
  void finishScan(ScanKind kind, const std::string& path, const Status& st);
  // The same once a removal has ended with `st`.
  void finishRemoval(int row, const Status& st);
  // Handles the keys typed while a scan or a removal ran, in order, until
  // one starts another.
  void replayHeldKeys();

  // What `nodes` and `barMax` were made from: a render of the same
  // directory of the same tree, in the same order and sizes, sorts nothing
  // again.
  struct Shown {
    uint64_t generation = 0;
    node::NodeId dir = node::kNoNode;
    node::ChildOrder order = node::ChildOrder::kSize;
    bool disk = false;
    bool hideDot = false;
    std::string filter;
    bool operator==(const Shown&) const = default;
  };
  // Makes `nodes` the rows that `want` asks for, from what `shown` was.
  void gatherRows(const Shown& want);
  // The columns of a row between the bar and the path, each followed by a
  // space: the change since the baseline, the item count ('c') and the
  // modification time ('m').
  void appendColumns(PathNode entry, std::string& row) const;
  // The bar, the percent or both ('g') of `figure` in a directory of `total`.
  std::string barText(int64_t figure, int64_t total) const;
  // The entry's path, or with 'p' its path below the directory shown.
  std::string pathText(PathNode entry, std::string_view dir) const;
  std::optional<Shown> shown;
  int64_t barMax = 0;  // the largest size among the rows: every bar is relative to it
};

// Builds the browser screen as the full-screen root of a new application on
// `terminal` (the process's own terminal when null). Draws nothing and reads
// nothing from the tree.
std::unique_ptr<UI> NewUI(NodeManager& n, std::unique_ptr<term::Terminal> terminal = nullptr);

// NewUI plus the path input, with the first screen chosen: the browser of a
// loaded snapshot when `start` says so; else the browser after a first scan
// when the root path names a directory, else the path input.
std::unique_ptr<UI> PrepareMain(NodeManager& entry,
                                std::unique_ptr<term::Terminal> terminal = nullptr,
                                const StartOptions& start = {});

// The interface's entry: PrepareMain, then the event loop until the user
// quits.
void ShowMain(NodeManager& entry, std::unique_ptr<term::Terminal> terminal = nullptr,
              const StartOptions& start = {});

}  // namespace tarvex::tui
