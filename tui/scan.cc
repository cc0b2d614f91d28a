// The scans the interface starts, shows while they run, and lets the user
// stop.
#include <chrono>
#include <utility>

#include "tui/ui.h"

namespace tarvex::tui {

UI::~UI() {
  stopScan();
  abandonRemoval();
}

void UI::scanPath(ScanKind kind, std::string path) {
  if (kind != ScanKind::kRefresh && path.empty()) path = node->Root().GetPath();
  if (!app->running()) {
    // No screen to show progress on: the scan runs here, to its end.
    finishScan(kind, path, runScan(kind, path, nullptr));
    return;
  }
  startScan(kind, std::move(path));
}

Status UI::runScan(ScanKind kind, const std::string& path, node::ScanControl* control) {
  return kind == ScanKind::kRefresh ? node->Refresh(control) : node->ScanNewRoot(path, control);
}

void UI::startScan(ScanKind kind, std::string path) {
  if (kind != ScanKind::kRefresh && path.empty()) path = node->Root().GetPath();
  scanControl = std::make_unique<node::ScanControl>();
  progress->Watch(kind == ScanKind::kRefresh ? node->GetCurrentNode().GetPath() : path,
                  scanControl.get());
  app->SetRoot(progress, true);
  app->SetTicker(kProgressInterval, [] {});
  // Until the scan has ended, only its thread touches the tree.
  scanThread = std::thread([this, kind, path, control = scanControl.get()] {
    Status st = runScan(kind, path, control);
    app->Post([this, kind, path, st] { finishScan(kind, path, st); });
  });
}

void UI::stopScan() {
  if (!scanning()) return;
  scanControl->Stop();
  scanThread.join();
}

void UI::finishScan(ScanKind kind, const std::string& path, const Status& st) {
  if (scanThread.joinable()) scanThread.join();
  app->ClearTicker();
  progress->Watch({}, nullptr);
  scanControl.reset();
  if (st.Text() == node::kScanStopped) {
    // Everything stays as it was before the scan was asked for.
    switch (kind) {
      case ScanKind::kRefresh:
        err = st.Text();
        app->SetRoot(main, true);
        drawHeaderFooter();  // the rows and the selection as they were
        break;
      case ScanKind::kInput:
        app->SetRoot(inputPath, true);
        break;
      case ScanKind::kStartup:
        // The path given at start-up, ready to scan again with Enter.
        inputPath->SetText(path);
        app->SetRoot(inputPath, true);
        break;
    }
  } else {
    // A scan that succeeded may still have met entries it could not read,
    // or found the directory gone: that is said too.
    if (!st.ok()) {
      err = st.Text();
    } else if (!node->ScanNotice().empty()) {
      err = node->ScanNotice();
    }
    app->SetRoot(main, true);
    renderList();
  }
  replayHeldKeys();
}

void UI::replayHeldKeys() {
  replayingKeys = true;
  while (!heldKeys.empty() && !scanning() && !removing() && app->running()) {
    term::KeyEvent ev = heldKeys.front();
    heldKeys.pop_front();
    app->HandleKey(ev);
  }
  replayingKeys = false;
}

std::optional<term::KeyEvent> UI::progressKey(const term::KeyEvent& event) {
  if (event.key == term::Key::Escape) {
    if (scanControl) scanControl->Stop();
    if (removal) removal->control.Stop();
  } else if (event.IsChar(U'f') && !heldKeys.empty() && heldKeys.back().IsChar(U'f')) {
    // 'f' pressed again and again while a scan runs asks for one refresh
    // of the same directory, not for one each: a scan of a large tree
    // takes long, and the presses come from waiting for it.
  } else {
    heldKeys.push_back(event);
  }
  return std::nullopt;
}

}  // namespace tarvex::tui
