/*
 * Implements the in-memory terminal: events come from a queue, and each queued resize is paired
 * with a size in a second queue that WaitEvent applies when it hands that event out. Wake sets a
 * flag under a mutex and signals a condition variable, so another thread can end a wait.
 */
#include "term/memory_terminal.h"

#include <chrono>

namespace tarvex::term {

void MemoryTerminal::PushResize(int width, int height) {
  // Both queues grow together; the size changes only when the loop takes the event, so GetSize
  // matches what it has seen.
  resizes_.push_back(Size{width, height});
  events_.push_back(Event::OfResize());
}

Status MemoryTerminal::Usable() const {
  if (!start_failure_.empty()) return Status::Error(start_failure_);
  return Status();
}

Status MemoryTerminal::Start() {
  if (Status err = Usable(); !err.ok()) return err;
  started_ = true;
  return Status();
}

void MemoryTerminal::Stop() {
  // A Stop without a Start, or a second Stop, is not counted.
  if (!started_) return;
  started_ = false;
  ++stop_count_;
}

void MemoryTerminal::Show(const Screen& screen) {
  shown_ = screen;
  ++show_count_;
  if (on_show_) on_show_(shown_);
}

void MemoryTerminal::Wake() {
  std::lock_guard<std::mutex> lock(wake_mu_);
  woken_ = true;
  wake_cv_.notify_all();
}

void MemoryTerminal::DiscardInput() {
  std::erase_if(events_, [](const Event& ev) { return ev.type == Event::Type::Key; });
}

Event MemoryTerminal::WaitEvent(int timeout_ms) {
  if (events_.empty()) {
    std::unique_lock<std::mutex> lock(wake_mu_);
    // A negative timeout never waits: without a pending Wake it reports an error at once.
    if (!woken_ && timeout_ms >= 0) {
      wake_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return woken_; });
    }
    if (woken_) {
      // Cleared so that one Wake gives one Wake event.
      woken_ = false;
      return Event::OfWake();
    }
    if (timeout_ms >= 0) return Event::OfTimeout();
    return Event::OfError("memory terminal: no more input");
  }
  Event ev = std::move(events_.front());
  events_.pop_front();
  // A resize queued through PushEvent can have no size waiting, so the current size is kept.
  if (ev.type == Event::Type::Resize && !resizes_.empty()) {
    size_ = resizes_.front();
    resizes_.pop_front();
  }
  return ev;
}

}  // namespace tarvex::term
