// A terminal kept in memory: events come from a queue filled beforehand,
// and what is shown is kept for inspection. For tests of programs built on
// the toolkit.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "term/terminal.h"

namespace tarvex::term {

class MemoryTerminal : public Terminal {
 public:
  MemoryTerminal(int width, int height) : size_{width, height} {}

  // Queues a key; the event loop gets the queued events in order.
  void PushKey(KeyEvent key) { events_.push_back(Event::OfKey(key)); }
  // Queues a change of size to width x height.
  void PushResize(int width, int height);
  void PushEvent(Event ev) { events_.push_back(std::move(ev)); }

  // Start fails with `message` when it is not empty.
  void FailStart(std::string message) { start_failure_ = std::move(message); }
  // Called after each Show, with the screen shown (to look at it mid-run).
  void OnShow(std::function<void(const Screen&)> f) { on_show_ = std::move(f); }

  const Screen& shown() const { return shown_; }
  int show_count() const { return show_count_; }
  bool started() const { return started_; }
  int stop_count() const { return stop_count_; }

  Status Usable() const override;
  Status Start() override;
  void Stop() override;
  Size GetSize() const override { return size_; }
  void Show(const Screen& screen) override;
  void Invalidate() override {}
  // Once the queue is empty, waits for a Wake as long as the timeout says,
  // and then, or at once without a timeout, reports a failure, so a loop
  // never waits for input that cannot come.
  Event WaitEvent(int timeout_ms) override;
  void Wake() override;
  // Drops the queued keys; changes of size stay.
  void DiscardInput() override;

 private:
  Size size_;
  std::deque<Event> events_;
  std::deque<Size> resizes_;
  std::string start_failure_;
  std::function<void(const Screen&)> on_show_;
  Screen shown_;
  int show_count_ = 0;
  bool started_ = false;
  int stop_count_ = 0;
  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  bool woken_ = false;
};

}  // namespace tarvex::term
