// Deletes and moves to the trash, run in the background once they last,
// shown and stopped on the progress screen.
#include <chrono>
#include <utility>

#include "tui/ui.h"

namespace tarvex::tui {

void UI::removeEntries(std::vector<PathNode> entries, node::Disposal how, int row) {
  if (!app->running()) {
    // No screen to show progress on: it runs here, to its end.
    finishRemoval(row, node->Delete(entries, how));
    return;
  }
  removal = std::make_unique<Removal>(showingDiskUsage());
  const std::string what = entries.size() == 1 ? entries[0].GetPath()
                                                : std::to_string(entries.size()) + " entries";
  Removal* r = removal.get();
  // Until it has ended, only its thread touches the tree.
  r->thread = std::thread([this, r, entries = std::move(entries), how, row] {
    Status st = node->Delete(entries, how, &r->control);
    bool post;
    {
      std::lock_guard<std::mutex> lock(r->mu);
      r->done = true;
      r->result = st;
      post = r->watched;
    }
    r->cv.notify_all();
    if (post) app->Post([this, row, st] { finishRemoval(row, st); });
  });
  // A removal of a moment leaves the screen as it was; keys typed
  // meanwhile wait in the terminal.
  std::unique_lock<std::mutex> lock(r->mu);
  if (r->cv.wait_for(lock, kProgressInterval, [r] { return r->done; })) {
    const Status st = r->result;
    lock.unlock();
    finishRemoval(row, st);
    return;
  }
  r->watched = true;
  lock.unlock();
  progress->WatchRemoval(what, how, &r->control);
  app->SetRoot(progress, true);
  app->SetTicker(kProgressInterval, [] {});
}

void UI::abandonRemoval() {
  if (!removal) return;
  removal->control.Abandon();
  removal->thread.join();
  removal.reset();
}

void UI::finishRemoval(int row, const Status& st) {
  if (removal) {
    removal->thread.join();
    removal.reset();
    app->ClearTicker();
    progress->Watch({}, nullptr);
  }
  if (!st.ok()) err = st.Text();
  // The entries' rows are gone, or show what is left of them; the
  // selection stays where it was.
  app->SetRoot(main, true);
  renderList();
  list->SetCurrentItem(row);
  replayHeldKeys();
}

}  // namespace tarvex::tui
