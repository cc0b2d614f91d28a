#include "term/memory_terminal.h"

namespace tarvex::term {

void MemoryTerminal::PushResize(int width, int height) {
  resizes_.push_back(Size{width, height});
  events_.push_back(Event::OfResize());
}

Status MemoryTerminal::Start() {
  if (!start_failure_.empty()) return Status::Error(start_failure_);
  started_ = true;
  return Status();
}

void MemoryTerminal::Stop() {
  if (!started_) return;
  started_ = false;
  ++stop_count_;
}

void MemoryTerminal::Show(const Screen& screen) {
  shown_ = screen;
  ++show_count_;
  if (on_show_) on_show_(shown_);
}

Event MemoryTerminal::WaitEvent() {
  if (events_.empty()) return Event::OfError("memory terminal: no more input");
  Event ev = std::move(events_.front());
  events_.pop_front();
  if (ev.type == Event::Type::Resize && !resizes_.empty()) {
    size_ = resizes_.front();
    resizes_.pop_front();
  }
  return ev;
}

}  // namespace tarvex::term
