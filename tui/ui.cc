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
  const Shown want{node->Generation(), node->GetCurrentNode().id(), by, disk};
  // Sorting a directory of a million entries takes seconds: its rows are
  // put in order once per directory, order and tree, and only as far as
  // they are shown. Another order is made in the same memory, which a
  // million entries would take long to be given afresh.
  if (shown != want) {
    nodes.Assign(node->GetCurrentNode(), by);
    barMax = nodes.empty() ? 0 : disk ? nodes.LargestDiskUsage() : nodes.LargestSize();
    shown = want;
  }
  drawList(static_cast<int>(nodes.size()), [this](int i) {
    return renderLine(static_cast<std::size_t>(i));
  });
  drawHeaderFooter();
}

std::string UI::renderLine(std::size_t index) {
  const PathNode entry = nodes[index];
  const int64_t figure = showingDiskUsage() ? entry.GetDiskUsage() : entry.GetSize();
  std::string size = utils::FormatSize(figure);
  // The bar never leaves its column, whatever figures a tree holds.
  const int64_t within = std::clamp<int64_t>(figure, 0, std::max<int64_t>(barMax, 0));
  std::string bar = utils::FormatProgressBar(within, barMax, 10, utils::EighthBlocks());
  auto icon = IconType().find(entry.GetType());
  std::string row = icon == IconType().end() ? std::string() : icon->second;
  row += ' ';
  row += PadLeft(size, 10);
  row += ' ';
  row += PadLeft(bar, 10);
  row += ' ';
  if (countColumn) {
    // Entries below a directory, as "Items =" counts them; nothing for
    // anything else.
    row += PadLeft(entry.GetType() == node::NodeDir
                       ? std::to_string(node::SaturatingAdd(entry.GetCount(), -1))
                       : "",
                   10);
    row += ' ';
  }
  row += entry.GetPath();
  row += '\n';
  return row;
}

void UI::drawList(int count, term::List::ItemSource row) { list->SetItems(count, std::move(row)); }

void UI::drawHeaderFooter() {
  const PathNode curNode = node->GetCurrentNode();
  const bool disk = showingDiskUsage();
  main->ClearText();
  main->AddText(kTitleLine, term::Place::Header, term::Align::Left, term::Color::White);
  main->AddText("--- " + std::string(curNode.GetPath()), term::Place::Header, term::Align::Left,
                term::Color::White);
  main->AddText(std::string(disk ? "Disk Usage = " : "Total Size = ") +
                    utils::FormatSize(disk ? curNode.GetDiskUsage() : curNode.GetSize()) +
                    " Items = " + std::to_string(node::SaturatingAdd(curNode.GetCount(), -1)) +
                    " --- Scaning time = " + DurationText(node->GetScanTime()),
                term::Place::Footer, term::Align::Left, term::Color::White);
  main->AddText(err, term::Place::Footer, term::Align::Left, term::Color::Grey);
}

void UI::noteSnapshotSizes() {
  if (diskUsage && node->FromSnapshot()) err = kNoDiskUsageInSnapshot;
}

}  // namespace tarvex::tui
