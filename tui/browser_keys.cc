// The keys of the browser screen.
#include "tui/ui.h"

namespace tarvex::tui {

std::optional<term::KeyEvent> UI::browserKey(const term::KeyEvent& event) {
  auto report = [this](const Status& e) {
    if (!e.ok()) err = e.Text();
  };
  if (event.key == term::Key::Char) {
    switch (event.ch) {
      case U'?': showHelp(); break;
      case U'L': {
        Status st = node->LoadFromFile();
        report(st);
        if (st.ok()) noteSnapshotSizes();
        // The loaded tree may not be compared: the baseline gone, say.
        if (st.ok() && !node->ScanNotice().empty()) err = node->ScanNotice();
        break;
      }
      case U'R': app->SetRoot(inputPath, true); break;
      case U'S': report(node->SaveToFile()); break;
      // Rescans the directory shown, so changes made on disk since the scan
      // appear without rescanning the whole tree. The browser is rendered
      // once the scan is over.
      case U'f':
        scanPath(ScanKind::kRefresh);
        return std::nullopt;
      case U'q': app->Stop(); break;
      // The browser stays as it is behind the question.
      case U'd':
        if (nodes.empty()) return event;
        askDelete();
        return std::nullopt;
      case U't':
        showLargest();
        return std::nullopt;
      case U'b':
        runShell();
        return std::nullopt;
      case U'i':
        if (nodes.empty()) return event;
        showDetails();
        return std::nullopt;
      // Marks: the rows and the selection stay, the status line follows.
      case U'x':
        if (nodes.empty()) return event;
        toggleMark();
        return std::nullopt;
      case U'X':
        node->ClearMarks();
        drawHeaderFooter();
        return std::nullopt;
      // The settings of the rows, which stay until switched back.
      case U'a':
        if (!node->DiskUsageRecorded()) {
          err = kNoDiskUsageInSnapshot;
        } else {
          diskUsage = !diskUsage;
          noteBaselineSizes();
        }
        break;
      case U'c': countColumn = !countColumn; break;
      // A snapshot records no times: as 'a' after a load, says so and
      // leaves the setting.
      case U'm':
        if (node->HasMtimes()) {
          timeColumn = !timeColumn;
        } else {
          err = kNoTimesInSnapshot;
        }
        break;
      case U'M':
        if (node->HasMtimes()) {
          order = order == RowOrder::kTime ? RowOrder::kSize : RowOrder::kTime;
        } else {
          err = kNoTimesInSnapshot;
        }
        break;
      case U'n': order = order == RowOrder::kPath ? RowOrder::kSize : RowOrder::kPath; break;
      case U'C': order = order == RowOrder::kCount ? RowOrder::kSize : RowOrder::kCount; break;
      case U'g':
        barColumn = barColumn == BarColumn::kBar       ? BarColumn::kPercent
                    : barColumn == BarColumn::kPercent ? BarColumn::kBoth
                                                       : BarColumn::kBar;
        break;
      case U'.': hideDot = !hideDot; break;
      case U'p': namesOnly = !namesOnly; break;
      // The input shows over the browser's bottom row; the rows follow
      // every change of its text.
      case U'/':
        showFilter();
        return std::nullopt;
      // The moving keys of many terminal programs.
      case U'j': return term::KeyEvent::Of(term::Key::Down);
      case U'k': return term::KeyEvent::Of(term::Key::Up);
      case U'G':
        if (!node->HasBaseline()) {
          err = kNoBaseline;
        } else {
          order = order == RowOrder::kGrowth ? RowOrder::kSize : RowOrder::kGrowth;
        }
        break;
      default: return event;  // the list finds no shortcut and ignores it
    }
  } else if (event.key == term::Key::Right) {
    if (nodes.empty()) {
      err = kNoChildren;
    } else {
      // After every render the list has one item per entry of `nodes`, so
      // the selection is a valid index.
      auto idx = static_cast<std::size_t>(list->GetCurrentItem());
      report(node->GoIn(nodes[idx]));
    }
  } else if (event.key == term::Key::Left) {
    report(node->GoOut());
  } else {
    return event;  // moves the selection
  }
  renderList();
  return std::nullopt;
}

}  // namespace tarvex::tui
