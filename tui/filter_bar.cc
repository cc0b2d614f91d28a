// '/' on the browser: the filter's input and what its keys do.
#include "tui/filter_bar.h"

#include "tui/ui.h"

namespace tarvex::tui {

FilterBar::FilterBar(std::shared_ptr<term::Frame> browser)
    : browser_(std::move(browser)), field_(std::make_shared<term::InputField>()) {
  field_->SetLabel(kFilterLabel);
  field_->SetFieldWidth(kInputFieldWidth);
}

void FilterBar::Draw(term::Screen& screen) {
  const term::Rect& area = rect();
  browser_->SetRect(area);
  browser_->Draw(screen);
  if (area.width <= 2 || area.height <= 0) return;
  field_->SetRect(term::Rect{area.x + 1, area.y + area.height - 1, area.width - 2, 1});
  field_->Draw(screen);
}

void FilterBar::OnKey(const term::KeyEvent& ev) {
  const std::string before = field_->GetText();
  field_->HandleKey(ev);
  if (changed_ && field_->GetText() != before) changed_(field_->GetText());
}

void UI::showFilter() {
  if (!filterBar) {
    filterBar = std::make_shared<FilterBar>(main);
    filterBar->SetChangeHandler([this](const std::string& text) { setFilter(text); });
    filterBar->field().SetDoneHandler([this](term::Key key) {
      // Enter keeps the filter while the directory is shown, Esc ends it;
      // Tab and Backtab leave the input as it is.
      if (key == term::Key::Escape) {
        filterBar->field().SetText({});
        setFilter({});
      }
      if (key == term::Key::Enter || key == term::Key::Escape) app->SetRoot(main, true);
    });
  }
  filterBar->field().SetText(filter);
  app->SetRoot(filterBar, true);
}

void UI::setFilter(std::string text) {
  filter = std::move(text);
  filterDir = node->GetCurrentNode().GetPath();
  renderList();
}

}  // namespace tarvex::tui
