/*
 * Owns a Terminal and a Screen and runs the event loop: each turn it runs tasks posted from other
 * threads, waits for an event, hands keys to the root widget, fires the periodic tick and redraws.
 * Post queues tasks under posted_mu_ and wakes the terminal only while wakeable_ is set.
 * RunOutside stops the terminal around a task and starts it again.
 */
#include "term/application.h"

#include "term/curses_terminal.h"

namespace tarvex::term {

Application::Application(std::unique_ptr<Terminal> terminal) : terminal_(std::move(terminal)) {}

Application::~Application() { SetFocus(nullptr); }

void Application::SetRoot(std::shared_ptr<Widget> root, bool fullscreen) {
  // The old root may hold the focus: it must outlive the move of the focus.
  std::shared_ptr<Widget> old = std::move(root_);
  root_ = std::move(root);
  fullscreen_ = fullscreen;
  if (running_) screen_.Clear();
  SetFocus(root_.get());
}

void Application::SetFocus(Widget* widget) {
  // The focus goes to what FocusTarget returns, which need not be the widget itself; null clears
  // it.
  Widget* target = widget != nullptr ? widget->FocusTarget() : nullptr;
  if (focus_ != nullptr) focus_->focused_ = false;
  focus_ = target;
  if (focus_ != nullptr) focus_->focused_ = true;
}

void Application::HandleKey(const KeyEvent& ev) {
  // Ctrl+C stops the loop before the root sees it, so no widget can take it over.
  if (ev.key == Key::Control && ev.ch == 'c') {
    Stop();
    return;
  }
  // Held here so that a root replaced while it handles the key lives on
  // until it has returned.
  std::shared_ptr<Widget> root = root_;
  if (root) root->HandleKey(ev);
}

void Application::Draw(Screen& screen) {
  screen.Clear();
  if (!root_) return;
  // A fullscreen root is given the whole screen on each draw, so a resize reaches it; any other
  // root keeps its own rect.
  if (fullscreen_) root_->SetRect(Rect{0, 0, screen.width(), screen.height()});
  root_->Draw(screen);
}

void Application::Redraw() {
  Size size = terminal_->GetSize();
  if (size.width != screen_.width() || size.height != screen_.height()) {
    screen_.Resize(size.width, size.height);
  }
  Draw(screen_);
  terminal_->Show(screen_);
}

Status Application::TerminalUsable() {
  // Made the same way as in Run, so the check can come before Run.
  if (!terminal_) terminal_ = std::make_unique<CursesTerminal>();
  return terminal_->Usable();
}

Status Application::Run() {
  if (running_) return Status::Error("the event loop is already running");
  if (!terminal_) terminal_ = std::make_unique<CursesTerminal>();
  if (Status err = terminal_->Start(); !err.ok()) return err;

  // Gives the terminal back however the loop ends, exceptions included.
  struct Restore {
    Application* app;
    ~Restore() {
      app->running_ = false;
      {
        // Other threads may still post; they must not wake a terminal
        // that is going away.
        std::lock_guard<std::mutex> lock(app->posted_mu_);
        app->wakeable_ = false;
      }
      app->terminal_->Stop();
    }
  } restore{this};

  {
    std::lock_guard<std::mutex> lock(posted_mu_);
    wakeable_ = true;
  }
  running_ = true;
  stopping_ = false;
  failure_ = Status();
  Redraw();
  while (!stopping_) {
    // When any posted task ran, the loop redraws and looks again without waiting, so tasks posted
    // meanwhile are not held up by WaitEvent.
    if (RunPosted()) {
      if (!stopping_) Redraw();
      continue;
    }
    Event ev = terminal_->WaitEvent(TimeoutMs());
    switch (ev.type) {
      case Event::Type::Key:
        HandleKey(ev.key);
        if (!stopping_) Redraw();
        break;
      case Event::Type::Resize:
        terminal_->Invalidate();
        Redraw();
        break;
      case Event::Type::Error:
        // Ends the loop at once; the Restore guard still stops the terminal.
        return Status::Error(ev.message);
      case Event::Type::Wake:
      case Event::Type::Timeout:
        break;  // posted tasks and ticks are seen to below and above
    }
    if (tick_ && !stopping_ && std::chrono::steady_clock::now() >= next_tick_) {
      // Counted from now, not from the missed time: with an interval of 500 ms and a tick seen 120
      // ms late, the next comes 500 ms after this one, with no burst of catch-up ticks.
      next_tick_ = std::chrono::steady_clock::now() + tick_interval_;
      tick_();
      if (!stopping_) Redraw();
    }
  }
  return failure_;
}

void Application::RunOutside(const std::function<void()>& task) {
  if (!running_) {
    task();
    return;
  }
  auto wakeable = [this](bool on) {
    std::lock_guard<std::mutex> lock(posted_mu_);
    wakeable_ = on;
  };
  // Cleared before Stop, so a Post from another thread queues its task but does not wake a stopped
  // terminal.
  wakeable(false);
  terminal_->Stop();
  task();
  // A terminal that fails to restart ends the loop, and Run returns this error.
  if (Status err = terminal_->Start(); !err.ok()) {
    failure_ = err;
    stopping_ = true;
    return;
  }
  wakeable(true);
  terminal_->Invalidate();
}

void Application::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(posted_mu_);
  posted_.push_back(std::move(task));
  // Under the lock, so the wake cannot race with wakeable_ being cleared.
  if (wakeable_) terminal_->Wake();
}

bool Application::RunPosted() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(posted_mu_);
    // Swapped out so that tasks may post new ones without taking posted_mu_ twice; those run on
    // the next turn.
    tasks.swap(posted_);
  }
  for (auto& task : tasks) {
    // Once Stop is called, the rest of this batch is dropped, not put back.
    if (stopping_) break;
    task();
  }
  return !tasks.empty();
}

void Application::SetTicker(std::chrono::milliseconds interval, std::function<void()> tick) {
  tick_interval_ = interval;
  tick_ = std::move(tick);
  next_tick_ = std::chrono::steady_clock::now() + interval;
}

int Application::TimeoutMs() const {
  // -1 waits without a timeout; an overdue tick gives 0.
  if (!tick_) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick_ -
                                                                    std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace tarvex::term
