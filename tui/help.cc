// The help dialog: the keys of the browser screen in a box in the middle,
// on two pages that '?' switches between.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "term/modal.h"
#include "tui/code_points.h"
#include "tui/help.h"
#include "tui/ui.h"
#include "utils/utf8.h"

namespace tarvex::tui {

namespace {

// Every line padded to the longest, so that the dialog, which centres each
// row on its own, shows them as one left-aligned block.
template <std::size_t N>
std::string HelpContent(const std::array<std::string_view, N>& lines) {
  std::size_t maxLength = 0;
  for (std::string_view line : lines) maxLength = std::max(maxLength, utf8::CountCodePoints(line));
  std::string content;
  for (std::string_view line : lines) {
    content += PadRight(line, maxLength);
    content += '\n';
  }
  return content;
}

}  // namespace

void UI::showHelp() {
  auto dialog = std::make_shared<term::Modal>();
  dialog->SetText(HelpContent(helpText));
  helpKeysShown = false;
  dialog->SetKeyCapture([this](const term::KeyEvent& ev) { return helpKey(ev); });
  app->SetRoot(dialog, false);
}

std::optional<term::KeyEvent> UI::helpKey(const term::KeyEvent& event) {
  // The dialog itself ignores every key, so handing the event on is harmless;
  // the browser's list does not see it, since the focus moved before.
  if (event.key == term::Key::Escape || event.key == term::Key::Enter || event.IsChar(U'q')) {
    app->SetRoot(main, true);
  } else if (event.IsChar(U'?')) {
    helpKeysShown = !helpKeysShown;
    auto dialog = std::static_pointer_cast<term::Modal>(app->root());
    dialog->SetText(helpKeysShown ? HelpContent(helpKeysText) : HelpContent(helpText));
  }
  return event;
}

}  // namespace tarvex::tui
