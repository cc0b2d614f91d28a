#include "tui/ui.h"

#include <algorithm>
#include <map>
#include <utility>

#include "tree/figures.h"
#include "utils/size_text.h"
#include "tui/code_points.h"
#include "tui/duration_text.h"
#include "utils/progress_bar.h"

namespace tarvex::tui {

std::unique_ptr<UI> NewUI(NodeManager& n, std::unique_ptr<term::Terminal> terminal) {
  auto ui = std::make_unique<UI>();
  ui->list = std::make_shared<term::List>();
  ui->main = std::make_shared<term::Frame>(ui->list);
  // Header and footer lines sit right against the list, with one blank
  // column at each side.
  ui->main->SetMargins(0, 0, 0, 0, 1, 1);
  ui->app = std::make_unique<term::Application>(std::move(terminal));
  ui->app->SetRoot(ui->main, true);
  ui->node = &n;
  UI* self = ui.get();
  ui->list->SetKeyCapture([self](const term::KeyEvent& ev) { return self->browserKey(ev); });
  // A marked row's icon cell holds a "*" in the accent colours.
  ui->list->SetAccent([self](int index) -> size_t {
    const auto i = static_cast<std::size_t>(index);
    return i < self->nodes.size() && self->node->Marked(self->nodes[i]) ? kMarkCell.size() : 0;
  });
  ui->progress = std::make_shared<ProgressView>();
  ui->progress->SetKeyCapture([self](const term::KeyEvent& ev) { return self->progressKey(ev); });
  return ui;
}

namespace {

const std::map<node::PathNodeType, std::string>& IconType() {
  static const std::map<node::PathNodeType, std::string> icon_type = {
      {node::NodeDir, "📁"},
      {node::NodeFile, "📄"},
      {node::NodeOther, "❓"},
  };
  return icon_type;
}

}  // namespace

void UI::renderList() {
  const bool disk = showingDiskUsage();
  node::ChildOrder by = disk ? node::ChildOrder::kDiskUsage : node::ChildOrder::kSize;
  if (order == RowOrder::kPath) by = node::ChildOrder::kPath;
  if (order == RowOrder::kCount) by = node::ChildOrder::kCount;
  if (order == RowOrder::kGrowth && node->HasBaseline()) by = node::ChildOrder::kGrowth;
  if (order == RowOrder::kTime && node->HasMtimes()) by = node::ChildOrder::kMtime;
  // The filter holds only in the directory it was typed in.
  if (!filter.empty() && filterDir != node->GetCurrentNode().GetPath()) filter.clear();
  const Shown want{node->Generation(), node->GetCurrentNode().id(), by, disk, hideDot, filter};
  if (shown != want) gatherRows(want);
  drawList(static_cast<int>(nodes.size()), [this](int i) {
    return renderLine(static_cast<std::size_t>(i));
  });
  drawHeaderFooter();
}

void UI::gatherRows(const Shown& want) {
  // Sorting a directory of a million entries takes seconds: its rows are
  // put in order once per directory, order and tree, and only as far as
  // they are shown. Another order is made in the same memory, which a
  // million entries would take long to be given afresh.
  Shown unfiltered = want;
  unfiltered.filter.clear();
  const bool same_rows = shown && [&] {
    Shown was = *shown;
    was.filter.clear();
    return was == unfiltered;
  }();
  if (!same_rows) {
    // Beside a baseline, the entries gone since are rows too.
    const node::Earlier earlier = node->RowsOf(node->GetCurrentNode());
    if (want.filter.empty()) {
      nodes.Assign(node->GetCurrentNode(), want.order, earlier, want.hideDot);
      allChildren = {};
    } else {
      allChildren.Assign(node->GetCurrentNode(), want.order, earlier, want.hideDot);
      nodes.Select(allChildren, want.filter);
    }
  } else if (want.filter.empty()) {
    nodes = std::move(allChildren);  // the rows without the filter, as far as sorted
    allChildren = {};
  } else if (shown->filter.empty()) {
    // The rows shown so far are what the filter chooses from.
    allChildren = std::move(nodes);
    nodes.Select(allChildren, want.filter);
  } else if (want.filter.find(shown->filter) != std::string::npos) {
    nodes.Narrow(want.filter);  // typing on: fewer names to read
  } else {
    nodes.Select(allChildren, want.filter);
  }
  barMax = nodes.empty() ? 0 : want.disk ? nodes.LargestDiskUsage() : nodes.LargestSize();
  shown = want;
}

std::string UI::renderLine(std::size_t index) {
  const PathNode entry = nodes[index];
  const PathNode dir = node->GetCurrentNode();
  const bool disk = showingDiskUsage();
  const int64_t figure = disk ? entry.GetDiskUsage() : entry.GetSize();
  auto icon = IconType().find(entry.GetType());
  std::string row = icon == IconType().end() ? std::string() : icon->second;
  // Every icon is two columns wide, as the mark is.
  if (!row.empty() && node->Marked(entry)) row = kMarkCell;
  row += ' ';
  row += PadLeft(node->IsGone(entry) ? kGoneMark : utils::FormatSize(figure), 10);
  row += ' ';
  row += barText(figure, disk ? dir.GetDiskUsage() : dir.GetSize());
  row += ' ';
  appendColumns(entry, row);
  row += namesOnly ? pathText(entry, dir.GetPath()) : entry.GetPath();
  row += '\n';
  return row;
}

void UI::appendColumns(PathNode entry, std::string& row) const {
  if (node->HasBaseline()) {
    row += PadLeft(changeText(entry, ""), 11);
    row += ' ';
  }
  if (countColumn) {
    // Entries below a directory, as "Items =" counts them; nothing for
    // anything else, or for a directory gone since the baseline.
    row += PadLeft(entry.GetType() == node::NodeDir && !node->IsGone(entry)
                       ? std::to_string(node::SaturatingAdd(entry.GetCount(), -1))
                       : "",
                   10);
    row += ' ';
  }
  if (showingTimes()) {
    // Nothing where no time is known (an entry gone since the baseline).
    const int64_t mtime = entry.GetMtime();
    row += PadLeft(mtime == node::kNoMtime ? "" : DateText(mtime), 16);
    row += ' ';
  }
}

std::string UI::barText(int64_t figure, int64_t total) const {
  // The bar never leaves its column, whatever figures a tree holds.
  const int64_t within = std::clamp<int64_t>(figure, 0, std::max<int64_t>(barMax, 0));
  std::string bar = PadLeft(utils::FormatProgressBar(within, barMax, 10, utils::EighthBlocks()), 10);
  if (barColumn == BarColumn::kBar) return bar;
  std::string percent = PadLeft(utils::PercentText(figure, total), 6);
  return barColumn == BarColumn::kPercent ? percent : percent + " " + bar;
}

std::string UI::pathText(PathNode entry, std::string_view dir) const {
  std::string path = entry.GetPath();
  // A loaded snapshot may hold paths that do not lie below their
  // directory's: those stay whole.
  if (path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 &&
      path[dir.size()] == '/') {
    path.erase(0, dir.size() + 1);
  }
  return path;
}

void UI::drawList(int count, term::List::ItemSource row) { list->SetItems(count, std::move(row)); }

void UI::drawHeaderFooter() {
  main->ClearText();
  main->AddText(kTitleLine, term::Place::Header, term::Align::Left, term::Color::White);
  main->AddText("--- " + std::string(node->GetCurrentNode().GetPath()), term::Place::Header,
                term::Align::Left, term::Color::White);
  main->AddText(statusLine(), term::Place::Footer, term::Align::Left, term::Color::White);
  main->AddText(errorLine(), term::Place::Footer, term::Align::Left, term::Color::Grey);
}

std::string UI::statusLine() const {
  const PathNode curNode = node->GetCurrentNode();
  const bool disk = showingDiskUsage();
  // The change beside the total, where even a narrow screen shows it.
  const std::string change = node->HasBaseline() ? " Change = " + changeText(curNode, utils::ChangeText(0)) +
                                                       " since " + DateText(node->BaselineDate())
                                                 : std::string();
  std::string line = std::string(disk ? "Disk Usage = " : "Total Size = ") +
                     utils::FormatSize(disk ? curNode.GetDiskUsage() : curNode.GetSize()) + change +
                     " Items = " + std::to_string(node::SaturatingAdd(curNode.GetCount(), -1)) +
                     " --- Scaning time = " + DurationText(node->GetScanTime());
  // What the settings leave out of the rows, after the figures.
  if (hideDot) line += " --- " + std::to_string(nodes.Hidden()) + " hidden";
  return line + markedText();
}

std::string UI::errorLine() {
  if (filter.empty()) return err;
  const size_t n = nodes.size();
  std::string line = "filter \"" + filter + "\": " + std::to_string(n) + (n == 1 ? " match" : " matches");
  if (!err.empty()) line += " --- " + err;
  return line;
}

void UI::toggleMark() {
  const int row = list->GetCurrentItem();
  node->ToggleMark(nodes[static_cast<std::size_t>(row)]);
  list->SetCurrentItem(row + 1);  // stays on the last row
  drawHeaderFooter();
}

std::string UI::markedText() const {
  if (!node->HasMarks()) return {};
  const node::MarkedTotals totals = node->GetMarkedTotals();
  return " --- " + std::to_string(totals.marks) + " marked, " +
         utils::SizeText(showingDiskUsage() ? totals.disk : totals.size);
}

void UI::noteSnapshotSizes() {
  if (diskUsage && !node->DiskUsageRecorded()) {
    err = kNoDiskUsageInSnapshot;
  } else if ((timeColumn || order == RowOrder::kTime) && !node->HasMtimes()) {
    err = kNoTimesInSnapshot;
  }
}

void UI::noteBaselineSizes() {
  if (showingDiskUsage() && node->HasBaseline()) err = kNoDiskUsageInBaseline;
}

std::string UI::changeText(PathNode entry, const std::string& unchanged) const {
  if (node->IsNew(entry)) return "new";
  const int64_t change = node->Change(entry);
  return change == 0 ? unchanged : utils::ChangeText(change);
}

}  // namespace tarvex::tui
