// Start-up: the path input, the first screen and the event loop.
#include <cstdio>
#include <cstdlib>

#include "term/text.h"
#include "tui/ui.h"

namespace tarvex::tui {

std::unique_ptr<UI> PrepareMain(NodeManager& entry, std::unique_ptr<term::Terminal> terminal,
                                const StartOptions& start) {
  std::unique_ptr<UI> ui = NewUI(entry, std::move(terminal));
  entry.SetReadOnly(start.read_only);
  ui->diskUsage = start.disk_usage;
  ui->namesOnly = start.names;
  ui->noteBaselineSizes();
  ui->inputPath = std::make_shared<term::InputField>();
  ui->inputPath->SetLabel(kInputLabel);
  ui->inputPath->SetFieldWidth(kInputFieldWidth);
  UI* self = ui.get();
  ui->inputPath->SetDoneHandler([self](term::Key key) { self->inputDone(key); });
  if (start.loaded) {
    ui->app->SetRoot(ui->main, true);
    ui->noteSnapshotSizes();
    ui->renderList();
  } else if (entry.VaildRoot()) {
    // The scan starts before the event loop takes the terminal over: on a
    // cold cache setting the terminal up reads from the disk, and the scan
    // need not wait for it. The loop shows its progress from the first
    // draw, and the keys typed meanwhile wait in order. Without a usable
    // terminal nothing is scanned: the loop fails at once, saying why.
    ui->app->SetRoot(ui->progress, true);
    if (ui->app->TerminalUsable().ok()) ui->startScan(ScanKind::kStartup, {});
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
  Status e = app->Run();
  // Quitting during a scan (Ctrl-C) stops it first.
  stopScan();
  if (!e.ok()) {
    // The terminal has been given back by now, so the message reaches the
    // user's shell readably; it may quote the terminal's type.
    std::fprintf(stderr, "%s\n", term::Printable(e.Text()).c_str());
    std::exit(2);
  }
}

void UI::inputDone(term::Key key) {
  // Escape, Tab and Backtab leave the input as it is: the only way on is a
  // valid path.
  if (key != term::Key::Enter) return;
  // The root takes the path only once its scan has succeeded, so a
  // stopped scan leaves everything as it was.
  std::string path = inputPath->GetText();
  if (node::IsDirectoryPath(path)) {
    scanPath(ScanKind::kInput, std::move(path));
  } else {
    inputPath->SetLabel(kInvalidLabel);
  }
}

}  // namespace tarvex::tui
