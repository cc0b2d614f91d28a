#include "term/application.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "term/frame.h"
#include "term/input_field.h"
#include "term/list.h"
#include "term/memory_terminal.h"
#include "term/modal.h"

namespace tarvex::term {
namespace {

// Records what reaches it and draws the count of keys it got.
class Probe : public Widget {
 public:
  void Draw(Screen& screen) override {
    ++draws;
    last_rect = rect();
    screen.DrawText(rect().x, rect().y, "keys " + std::to_string(keys.size()), Style{}, rect().width);
  }
  std::vector<KeyEvent> keys;
  int draws = 0;
  Rect last_rect;

 protected:
  void OnKey(const KeyEvent& ev) override { keys.push_back(ev); }
};

class TermApplication : public ::testing::Test {
 protected:
  TermApplication() {
    auto terminal = std::make_unique<MemoryTerminal>(20, 5);
    terminal_ = terminal.get();
    app_ = std::make_unique<Application>(std::move(terminal));
  }

  MemoryTerminal* terminal_;
  std::unique_ptr<Application> app_;
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
};

// Work done on other threads reaches the loop through Post: it runs on the
// loop's thread, in order, with a redraw after it, also when posted before
// the loop started.
TEST_F(TermApplication, PostedTasksRunOnTheLoopInOrder) {
  app_->SetRoot(probe_, true);
  std::vector<int> ran;
  const std::thread::id loop = std::this_thread::get_id();
  app_->Post([&] { ran.push_back(1); });
  // The ticker keeps the loop waiting for the other thread instead of
  // ending when the queue of keys runs dry.
  app_->SetTicker(std::chrono::milliseconds(5), [] {});
  std::thread other([&] {
    app_->Post([&] {
      EXPECT_EQ(std::this_thread::get_id(), loop);
      ran.push_back(2);
      app_->Post([&] {
        ran.push_back(3);
        app_->ClearTicker();
      });
    });
  });
  EXPECT_FALSE(app_->Run().ok());  // ends when no input can come any more
  other.join();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  // The first draw, then one after each round of tasks: 3 was posted by 2,
  // so it came in a round of its own.
  EXPECT_GE(probe_->draws, 3);
}

TEST_F(TermApplication, TickerRedrawsUntilCleared) {
  app_->SetRoot(probe_, true);
  int ticks = 0;
  app_->SetTicker(std::chrono::milliseconds(1), [&] {
    if (++ticks == 3) app_->ClearTicker();
  });
  EXPECT_FALSE(app_->Run().ok());
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(probe_->draws, 4);  // the first draw and one per tick
}

TEST_F(TermApplication, DrawsOnceThenAfterEveryKeyAndResize) {
  app_->SetRoot(probe_, true);
  terminal_->PushKey(KeyEvent::Char(U'a'));
  terminal_->PushKey(KeyEvent::Of(Key::Down));
  terminal_->PushResize(30, 7);
  terminal_->PushKey(KeyEvent::Ctrl('c'));
  EXPECT_TRUE(app_->Run().ok());
  EXPECT_EQ(terminal_->show_count(), 4);  // start, two keys, the resize
  EXPECT_EQ(probe_->keys.size(), 2u);
  EXPECT_EQ(probe_->last_rect, (Rect{0, 0, 30, 7}));  // full screen after the resize
  EXPECT_EQ(terminal_->shown().RowText(0), "keys 2" + std::string(24, ' '));
  EXPECT_EQ(terminal_->stop_count(), 1);
  EXPECT_FALSE(app_->running());
}

TEST_F(TermApplication, CtrlCStopsBeforeAnyCaptureSeesIt) {
  int captured = 0;
  probe_->SetKeyCapture([&](const KeyEvent& ev) -> std::optional<KeyEvent> {
    ++captured;
    return ev;
  });
  app_->SetRoot(probe_, true);
  terminal_->PushKey(KeyEvent::Char(U'x'));
  terminal_->PushKey(KeyEvent::Ctrl('c'));
  terminal_->PushKey(KeyEvent::Char(U'y'));  // never read
  EXPECT_TRUE(app_->Run().ok());
  EXPECT_EQ(captured, 1);
  EXPECT_EQ(probe_->keys, (std::vector<KeyEvent>{KeyEvent::Char(U'x')}));
}

// A handler that asks a question drops the keys typed ahead of it; a change
// of size still arrives.
TEST_F(TermApplication, DiscardInputDropsTheKeysTypedAhead) {
  probe_->SetKeyCapture([&](const KeyEvent& ev) -> std::optional<KeyEvent> {
    if (ev.IsChar('?')) app_->DiscardInput();
    return ev;
  });
  app_->SetRoot(probe_, true);
  terminal_->PushKey(KeyEvent::Char(U'a'));
  terminal_->PushKey(KeyEvent::Char(U'?'));
  terminal_->PushKey(KeyEvent::Char(U'y'));
  terminal_->PushResize(30, 7);
  terminal_->PushKey(KeyEvent::Char(U'z'));
  EXPECT_EQ(app_->Run().Text(), "memory terminal: no more input");
  EXPECT_EQ(probe_->keys, (std::vector<KeyEvent>{KeyEvent::Char(U'a'), KeyEvent::Char(U'?')}));
  EXPECT_EQ(probe_->last_rect, (Rect{0, 0, 30, 7}));
}

TEST_F(TermApplication, StopFromAHandlerEndsTheLoop) {
  probe_->SetKeyCapture([&](const KeyEvent& ev) -> std::optional<KeyEvent> {
    if (ev.IsChar('q')) {
      app_->Stop();
      return std::nullopt;
    }
    return ev;
  });
  app_->SetRoot(probe_, true);
  terminal_->PushKey(KeyEvent::Char(U'q'));
  terminal_->PushKey(KeyEvent::Char(U'z'));
  EXPECT_TRUE(app_->Run().ok());
  EXPECT_TRUE(probe_->keys.empty());
  EXPECT_EQ(terminal_->stop_count(), 1);
}

TEST_F(TermApplication, FailuresAreReturned) {
  terminal_->FailStart("no terminal here");
  Status err = app_->Run();
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Text(), "no terminal here");
  EXPECT_EQ(terminal_->show_count(), 0);

  // A failure while running also gives the terminal back.
  terminal_->FailStart("");
  terminal_->PushEvent(Event::OfError("terminal gone"));
  err = app_->Run();
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Text(), "terminal gone");
  EXPECT_EQ(terminal_->stop_count(), 1);
}

// A program run from a handler gets the terminal as it was before the
// loop; the loop then takes it again and goes on, or ends with the failure
// when it cannot.
TEST_F(TermApplication, RunOutsideGivesTheTerminalBackMeanwhile) {
  app_->SetRoot(probe_, true);
  bool started_meanwhile = true;
  probe_->SetKeyCapture([&](const KeyEvent& ev) -> std::optional<KeyEvent> {
    if (ev.IsChar('s')) app_->RunOutside([&] { started_meanwhile = terminal_->started(); });
    return ev;
  });
  terminal_->PushKey(KeyEvent::Char('s'));
  terminal_->PushKey(KeyEvent::Char('x'));
  EXPECT_EQ(app_->Run().Text(), "memory terminal: no more input");
  EXPECT_FALSE(started_meanwhile);
  EXPECT_EQ(terminal_->stop_count(), 2);  // the program's, and the loop's end
  EXPECT_EQ(probe_->keys.size(), 2u);     // the key after it was handled too
  EXPECT_EQ(terminal_->shown().RowText(0).substr(0, 6), "keys 2");

  probe_->keys.clear();
  probe_->SetKeyCapture([&](const KeyEvent& ev) -> std::optional<KeyEvent> {
    if (ev.IsChar('s')) {
      app_->RunOutside([&] { terminal_->FailStart("terminal gone meanwhile"); });
    }
    return ev;
  });
  terminal_->PushKey(KeyEvent::Char('s'));
  terminal_->PushKey(KeyEvent::Char('x'));
  EXPECT_EQ(app_->Run().Text(), "terminal gone meanwhile");
  EXPECT_EQ(probe_->keys.size(), 1u);  // nothing after it

  // Without a running loop the task just runs.
  bool ran = false;
  app_->RunOutside([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(TermApplication, ExceptionFromAHandlerRestoresTheTerminalAndGoesOn) {
  probe_->SetKeyCapture([](const KeyEvent&) -> std::optional<KeyEvent> {
    throw std::runtime_error("handler failed");
  });
  app_->SetRoot(probe_, true);
  terminal_->PushKey(KeyEvent::Char(U'x'));
  EXPECT_THROW(app_->Run(), std::runtime_error);
  EXPECT_EQ(terminal_->stop_count(), 1);
  EXPECT_FALSE(terminal_->started());
  EXPECT_FALSE(app_->running());
}

TEST_F(TermApplication, FrameHandsFocusAndKeysToItsChild) {
  auto frame = std::make_shared<Frame>(probe_);
  app_->SetRoot(frame, true);
  EXPECT_EQ(app_->focus(), probe_.get());
  EXPECT_TRUE(frame->HasFocus());
  app_->HandleKey(KeyEvent::Of(Key::Up));
  EXPECT_EQ(probe_->keys.size(), 1u);

  // Without the focus the child gets nothing.
  auto other = std::make_shared<Probe>();
  app_->SetFocus(other.get());
  EXPECT_FALSE(probe_->HasFocus());
  app_->HandleKey(KeyEvent::Of(Key::Up));
  EXPECT_EQ(probe_->keys.size(), 1u);
  app_->SetFocus(frame.get());  // before `other` goes
  EXPECT_TRUE(probe_->HasFocus());
}

TEST_F(TermApplication, ReplacedRootLosesTheFocus) {
  auto first = std::make_shared<Probe>();
  std::weak_ptr<Probe> watch = first;
  app_->SetRoot(first, true);
  EXPECT_TRUE(first->HasFocus());
  first.reset();  // the application holds the only reference
  app_->SetRoot(probe_, true);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(app_->focus(), probe_.get());
}

TEST_F(TermApplication, RootWithoutFullScreenPlacesItself) {
  probe_->SetRect(Rect{2, 1, 8, 1});
  app_->SetRoot(probe_, false);
  Screen screen(20, 5);
  app_->Draw(screen);
  EXPECT_EQ(probe_->last_rect, (Rect{2, 1, 8, 1}));
  EXPECT_EQ(screen.RowText(1), "  keys 0" + std::string(12, ' '));
}

TEST_F(TermApplication, RedrawClearsWhatThePreviousRootDrew) {
  auto list = std::make_shared<List>();
  list->AddItem("browser row");
  auto frame = std::make_shared<Frame>(list);
  auto modal = std::make_shared<Modal>();
  modal->SetText("hi");
  app_->SetRoot(frame, true);
  Screen screen(20, 5);
  app_->Draw(screen);
  EXPECT_EQ(screen.RowText(1), " browser row        ");
  app_->SetRoot(modal, false);
  app_->Draw(screen);
  EXPECT_EQ(screen.At(1, 1), Cell{});
}

// The help dialog's pattern: a capture that puts the previous screen back
// and hands the key on, so the dialog goes on running after it is replaced.
TEST_F(TermApplication, DialogCanReplaceItselfFromItsCapture) {
  auto list = std::make_shared<List>();
  for (int i = 0; i < 3; ++i) list->AddItem("row");
  auto frame = std::make_shared<Frame>(list);
  frame->SetMargins(0, 0, 0, 0, 1, 1);
  int seen = 0;
  {
    auto modal = std::make_shared<Modal>();
    modal->SetText("help");
    modal->SetKeyCapture([&](const KeyEvent& ev) -> std::optional<KeyEvent> {
      ++seen;
      if (ev.IsChar('q') || ev.key == Key::Enter) app_->SetRoot(frame, true);
      return ev;
    });
    app_->SetRoot(modal, false);
  }
  terminal_->PushKey(KeyEvent::Of(Key::Down));  // the dialog ignores it
  terminal_->PushKey(KeyEvent::Char(U'q'));     // closes it; goes no further
  terminal_->PushKey(KeyEvent::Of(Key::Down));  // now reaches the list
  terminal_->PushKey(KeyEvent::Ctrl('c'));
  EXPECT_TRUE(app_->Run().ok());
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(list->GetCurrentItem(), 1);
  EXPECT_EQ(app_->root(), frame);
  EXPECT_EQ(app_->focus(), list.get());
}

TEST_F(TermApplication, CursorOnlyWhileAnInputFieldShows) {
  auto field = std::make_shared<InputField>();
  field->SetFieldWidth(10);
  app_->SetRoot(field, true);
  Screen screen(20, 5);
  app_->Draw(screen);
  EXPECT_EQ(screen.cursor(), (Point{0, 0}));
  app_->SetRoot(probe_, true);
  app_->Draw(screen);
  EXPECT_FALSE(screen.cursor());
}

}  // namespace
}  // namespace tarvex::term
