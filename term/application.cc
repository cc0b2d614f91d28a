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
  Widget* target = widget != nullptr ? widget->FocusTarget() : nullptr;
  if (focus_ != nullptr) focus_->focused_ = false;
  focus_ = target;
  if (focus_ != nullptr) focus_->focused_ = true;
}

void Application::HandleKey(const KeyEvent& ev) {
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

Status Application::Run() {
  if (running_) return Status::Error("the event loop is already running");
  if (!terminal_) terminal_ = std::make_unique<CursesTerminal>();
  if (Status err = terminal_->Start(); !err.ok()) return err;

  // Gives the terminal back however the loop ends, exceptions included.
  struct Restore {
    Application* app;
    ~Restore() {
      app->running_ = false;
      app->terminal_->Stop();
    }
  } restore{this};

  running_ = true;
  stopping_ = false;
  Redraw();
  while (!stopping_) {
    Event ev = terminal_->WaitEvent();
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
        return Status::Error(ev.message);
    }
  }
  return Status();
}

}  // namespace tarvex::term
