#include "tui/ui.h"

#include <map>

#include "node/figures.h"
#include "node/size_text.h"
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

void UI::renderList() {
  const std::map<node::PathNodeType, std::string> icon_type = {
      {node::NodeDir, "📁"},
      {node::NodeFile, "📄"},
      {node::NodeOther, "❓"},
  };
  nodes = node->GetChildrenWithSorted();
  // The first child is the largest: every bar is relative to it.
  auto renderLine = [&](PathNode entry) {
    std::string size = node::FormatSize(entry.GetSize());
    std::string bar = utils::FormatProgressBar(entry.GetSize(), nodes.front().GetSize(), 10,
                                               utils::EighthBlocks());
    auto icon = icon_type.find(entry.GetType());
    std::string row = icon == icon_type.end() ? std::string() : icon->second;
    row += ' ';
    row += PadLeft(size, 10);
    row += ' ';
    row += PadLeft(bar, 10);
    row += ' ';
    row += entry.GetPath();
    row += '\n';
    return row;
  };
  std::vector<std::string> str_list;
  str_list.reserve(nodes.size());
  for (PathNode entry : nodes) str_list.push_back(renderLine(entry));
  drawList(str_list);
  drawHeaderFooter();
}

void UI::drawList(const std::vector<std::string>& items) {
  list->Clear();
  for (const std::string& item : items) list->AddItem(item);
}

void UI::drawHeaderFooter() {
  const PathNode curNode = node->GetCurrentNode();
  main->ClearText();
  main->AddText(kTitleLine, term::Place::Header, term::Align::Left, term::Color::White);
  main->AddText("--- " + std::string(curNode.GetPath()), term::Place::Header, term::Align::Left,
                term::Color::White);
  main->AddText("Total Size = " + node::FormatSize(curNode.GetSize()) +
                    " Items = " + std::to_string(node::SaturatingAdd(curNode.GetCount(), -1)) +
                    " --- Scaning time = " + DurationText(node->GetScanTime()),
                term::Place::Footer, term::Align::Left, term::Color::White);
  main->AddText(err, term::Place::Footer, term::Align::Left, term::Color::Grey);
}

}  // namespace tarvex::tui
