// The help dialog: the keys of the browser screen in a box in the middle.
#include <memory>
#include <string>
#include <string_view>

#include "term/modal.h"
#include "tui/code_points.h"
#include "tui/help.h"
#include "tui/ui.h"

namespace tarvex::tui {

void UI::showHelp() {
  // Every line padded to the longest, so that the dialog, which centres each
  // row on its own, shows them as one left-aligned block. The longest line is
  // plain ASCII, so measuring in bytes here gives the same width as the
  // characters that the padding counts.
  std::size_t maxLength = 0;
  for (std::string_view line : helpText) {
    if (line.size() > maxLength) maxLength = line.size();
  }
  std::string helpContent;
  for (std::string_view line : helpText) {
    helpContent += PadRight(line, maxLength);
    helpContent += '\n';
  }
  auto dialog = std::make_shared<term::Modal>();
  dialog->SetText(std::move(helpContent));
  dialog->SetKeyCapture([this](const term::KeyEvent& ev) { return helpKey(ev); });
  app->SetRoot(dialog, false);
}

std::optional<term::KeyEvent> UI::helpKey(const term::KeyEvent& event) {
  // The dialog itself ignores every key, so handing the event on is harmless;
  // the browser's list does not see it, since the focus moved before.
  if (event.key == term::Key::Escape || event.key == term::Key::Enter || event.IsChar(U'q')) {
    app->SetRoot(main, true);
  }
  return event;
}

}  // namespace tarvex::tui
