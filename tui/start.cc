// Start-up: the path input, the first screen and the event loop.
#include <cstdio>
#include <cstdlib>

#include "tui/ui.h"

namespace tarvex::tui {

std::unique_ptr<UI> PrepareMain(NodeManager& entry, std::unique_ptr<term::Terminal> terminal,
                                const StartOptions& start) {
  std::unique_ptr<UI> ui = NewUI(entry, std::move(terminal));
  ui->readOnly = start.read_only;
  ui->inputPath = std::make_shared<term::InputField>();
  ui->inputPath->SetLabel(kInputLabel);
  ui->inputPath->SetFieldWidth(kInputFieldWidth);
  UI* self = ui.get();
  ui->inputPath->SetDoneHandler([self](term::Key key) { self->inputDone(key); });
  if (start.loaded) {
    ui->app->SetRoot(ui->main, true);
    ui->renderList();
  } else if (entry.VaildRoot()) {
    // The scan runs before the terminal is taken over: nothing is shown
    // until there is something to show.
    ui->app->SetRoot(ui->main, true);
    ui->scanPath();
  } else {
    ui->app->SetRoot(ui->inputPath, true);
  }
  return ui;
}

void ShowMain(NodeManager& entry, std::unique_ptr<term::Terminal> terminal,
              const StartOptions& start) {
  PrepareMain(entry, std::move(terminal), start)->run();
}

void UI::run() {
  if (Status e = app->Run(); !e.ok()) {
    // The terminal has been given back by now, so the message reaches the
    // user's shell readably.
    std::fprintf(stderr, "%s\n", e.Text().c_str());
    std::exit(2);
  }
}

void UI::inputDone(term::Key key) {
  // Escape, Tab and Backtab leave the input as it is: the only way on is a
  // valid path.
  if (key != term::Key::Enter) return;
  if (node->SetRootPath(inputPath->GetText())) {
    app->SetRoot(main, true);
    scanPath();
  } else {
    inputPath->SetLabel(kInvalidLabel);
  }
}

}  // namespace tarvex::tui
