// The application: one root widget on the whole terminal and the event loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "term/screen.h"
#include "term/terminal.h"
#include "term/widget.h"

namespace tarvex::term {

class Application {
 public:
  // Uses `terminal`, or the process's own terminal (standard input and
  // output, through ncurses) when it is null.
  explicit Application(std::unique_ptr<Terminal> terminal = nullptr);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Makes `root` the widget shown and gives it the keyboard focus (which a
  // frame passes on to what it holds). A full-screen root gets the whole
  // screen at every draw; another one places itself. Nothing is drawn
  // here: the new root shows at the next redraw. The previous root is kept
  // alive until the key being handled has been dealt with, so a widget may
  // replace itself from its own key capture.
  void SetRoot(std::shared_ptr<Widget> root, bool fullscreen);
  const std::shared_ptr<Widget>& root() const { return root_; }
  bool fullscreen() const { return fullscreen_; }

  // Moves the keyboard focus to `widget` (or its focus target); it must
  // stay alive while it has the focus.
  void SetFocus(Widget* widget);
  Widget* focus() const { return focus_; }

  // Runs the event loop until Stop: sets the terminal up, draws, then
  // handles one event at a time, redrawing the whole screen after every key
  // and every change of size. Ctrl-C stops the loop before any widget sees
  // it. Returns the failure that ended the loop: the terminal could not be
  // set up, or it failed while running. The terminal is given back on every
  // way out, an exception from a handler included (which then goes on).
  //
  // Keys are read on the loop's own thread: keys typed while a handler runs
  // wait in the terminal's input buffer and are handled in order after it.
  Status Run();
  // Why Run could not set the terminal up, without touching it.
  Status TerminalUsable();

  // Ends the loop once the event being handled is done. Call it on the
  // loop's thread, from a handler.
  void Stop() { stopping_ = true; }
  bool running() const { return running_; }

  // Runs `task` on the loop's thread, between two events, and redraws
  // after the tasks that were waiting. Safe from any thread; tasks run in the order posted, also
  // those posted before the loop starts (they run after its first draw).
  void Post(std::function<void()> task);
  // Redraws every `interval`, after calling `tick`, until ClearTicker.
  // Call it on the loop's thread.
  void SetTicker(std::chrono::milliseconds interval, std::function<void()> tick);
  void ClearTicker() { tick_ = nullptr; }

  // Gives the terminal back as Run found it, runs `task` (a program that
  // uses the terminal itself, such as a shell), then takes the terminal
  // over again and repaints every cell at the next redraw. Without a
  // running loop it only runs `task`. When the terminal cannot be taken
  // over again, the loop ends with that failure once the key being
  // handled is done. Call it on the loop's thread, from a handler.
  void RunOutside(const std::function<void()>& task);

  // Drops the keys typed ahead, not yet handled: a question asked now is
  // answered only by keys typed after it. Call it on the loop's thread.
  void DiscardInput() {
    if (running_) terminal_->DiscardInput();
  }

  // What the loop does for one key: Ctrl-C stops, any other key goes to the
  // root. With Draw, lets tests and benchmarks drive the widgets without a
  // terminal.
  void HandleKey(const KeyEvent& ev);
  // Clears `screen`, gives a full-screen root all of it and lets the root
  // draw itself.
  void Draw(Screen& screen);

 private:
  void Redraw();
  // Runs the tasks posted so far; true when there were any.
  bool RunPosted();
  // What WaitEvent may wait: until the next tick, or for ever.
  int TimeoutMs() const;

  std::unique_ptr<Terminal> terminal_;
  std::shared_ptr<Widget> root_;
  bool fullscreen_ = false;
  Widget* focus_ = nullptr;
  Screen screen_;
  bool running_ = false;
  bool stopping_ = false;
  Status failure_;  // why the loop ended, when the terminal failed it

  std::mutex posted_mu_;
  std::vector<std::function<void()>> posted_;
  bool wakeable_ = false;  // the terminal is started: Post may wake it

  std::chrono::milliseconds tick_interval_{0};
  std::function<void()> tick_;
  std::chrono::steady_clock::time_point next_tick_;
};

}  // namespace tarvex::term
