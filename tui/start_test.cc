// Start-up, the path input and the event loop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "scan/scan_control.h"
#include "testing/test_tree.h"
#include "term/input_field.h"
#include "tui/test_support.h"
#include "tui/ui.h"

namespace tarvex::tui {
namespace {

using term::Key;
using term::KeyEvent;
using testing::BrowserRow;
using testing::Harness;

class StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::MakeTree(td);
  }
  std::string Path(const std::string& rel) const { return td.path() + "/" + rel; }

  node::TempDir td;
  Harness h;
};

struct StartCase {
  const char* name;
  const char* argument;  // relative to the tree; null for none
  bool browser;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartTable : public StartTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTable, ChoosesTheFirstScreen) {
  const StartCase& c = GetParam();
  if (c.argument != nullptr) h.manager->SetRootPath(std::string(c.argument) == "." ? td.path() : Path(c.argument));
  h.Prepare();
  ASSERT_NE(h.ui->inputPath, nullptr);
  EXPECT_EQ(h.ui->inputPath->label(), "Input Path: ");
  EXPECT_EQ(h.ui->inputPath->GetText(), "");
  EXPECT_EQ(h.ui->inputPath->field_width(), 4096);
  EXPECT_TRUE(h.ui->app->fullscreen());
  term::Screen s = h.Draw();
  if (c.browser) {
    // The scan has started; the event loop shows its progress first and
    // takes its end.
    EXPECT_EQ(h.ui->app->root(), h.ui->progress);
    EXPECT_TRUE(h.ui->nodes.empty());
    h.RunUntilIdle();
    EXPECT_EQ(h.ui->app->root(), h.ui->main);
    EXPECT_EQ(h.ui->nodes.size(), 4u);
    EXPECT_EQ(h.Row(1), BrowserRow("--- " + td.path()));
  } else {
    EXPECT_EQ(h.ui->app->root(), h.ui->inputPath);
    EXPECT_TRUE(h.ui->nodes.empty());  // nothing scanned
    // Label in yellow, the field to the right edge in white on blue.
    EXPECT_EQ(s.RowText(0), "Input Path: " + std::string(108, ' '));
    EXPECT_EQ(s.At(0, 0).style.fg, term::Color::Yellow);
    EXPECT_EQ(s.At(11, 0).style.bg, term::Color::Black);
    EXPECT_EQ(s.At(12, 0).style.bg, term::Color::Blue);
    EXPECT_EQ(s.At(119, 0).style.bg, term::Color::Blue);
    EXPECT_EQ(s.At(0, 1).style.bg, term::Color::Black);
    EXPECT_EQ(s.RowText(1), std::string(120, ' '));
    EXPECT_EQ(s.cursor(), (term::Point{12, 0}));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StartTable,
                         ::testing::Values(StartCase{"NoArgument", nullptr, false},
                                           StartCase{"Missing", "missing", false},
                                           StartCase{"RegularFile", "note.txt", false},
                                           StartCase{"SymlinkToFile", "link", false},
                                           StartCase{"OptionLooking", "--help", false},
                                           StartCase{"Directory", ".", true}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// On a cold cache, setting the terminal up reads from the disk: the scan of
// the directory given waits neither for that nor for the event loop. Only
// showing its end does.
TEST_F(StartTest, StartUpScanRunsBeforeTheEventLoop) {
  node::ScanControl whole;
  auto reference = node::NewNodeManager();
  reference->SetRootPath(td.path());
  ASSERT_TRUE(reference->Scan(&whole).ok());

  h.manager->SetRootPath(td.path());
  h.Prepare();
  ASSERT_TRUE(h.ui->scanning());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (h.ui->scanControl->Entries() < whole.Entries() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(h.ui->scanControl->Entries(), whole.Entries());
  EXPECT_EQ(h.ui->app->root(), h.ui->progress);
  EXPECT_TRUE(h.ui->nodes.empty());
  h.RunUntilIdle();
  EXPECT_EQ(h.ui->app->root(), h.ui->main);
  EXPECT_EQ(h.ui->nodes.size(), 4u);
}

TEST_F(StartTest, PathInputRejectsThenAcceptsAndKeepsItsState) {
  h.Prepare();
  // Enter on the empty text: rejected.
  h.Press(Key::Enter);
  EXPECT_EQ(h.ui->inputPath->label(), "Invalid Path");
  EXPECT_EQ(h.ui->app->root(), h.ui->inputPath);
  EXPECT_EQ(h.Row(0).substr(0, 12), "Invalid Path");
  // A directory with a space after it is looked up as typed.
  h.Type(td.path() + " ");
  h.Press(Key::Enter);
  EXPECT_EQ(h.ui->app->root(), h.ui->inputPath);
  // Escape, Tab and Backtab end editing but do nothing else.
  for (Key k : {Key::Escape, Key::Tab, Key::Backtab}) {
    h.Press(k);
    EXPECT_EQ(h.ui->app->root(), h.ui->inputPath);
  }
  h.Press(Key::Backspace);
  h.Press(Key::Escape);
  EXPECT_TRUE(h.ui->nodes.empty());
  h.Press(Key::Enter);
  EXPECT_EQ(h.ui->app->root(), h.ui->main);
  EXPECT_TRUE(h.ui->list->HasFocus());
  EXPECT_EQ(h.ui->nodes.size(), 4u);
  EXPECT_EQ(h.Row(1), BrowserRow("--- " + td.path()));
  EXPECT_EQ(h.ui->err, "");  // a rejected path is not an error of the browser

  // 'R' shows the same input as it was left; the path stays what was scanned.
  std::size_t cursor = h.ui->inputPath->cursor();
  h.Press(U'R');
  EXPECT_EQ(h.ui->app->root(), h.ui->inputPath);
  EXPECT_EQ(h.ui->inputPath->label(), "Invalid Path");
  EXPECT_EQ(h.ui->inputPath->GetText(), td.path());
  EXPECT_EQ(h.ui->inputPath->cursor(), cursor);
  EXPECT_TRUE(h.ui->inputPath->HasFocus());
}

TEST_F(StartTest, NewPathFromTheInputScansAgainFromTheTop) {
  h.manager->SetRootPath(td.path());
  h.Prepare();
  h.RunUntilIdle();
  h.Press(Key::Down);
  h.Press(Key::Right);  // into sub
  h.Press(U'R');
  h.Type(Path("sub"));
  h.Press(Key::Enter);
  EXPECT_EQ(h.ui->app->root(), h.ui->main);
  EXPECT_EQ(h.manager->GetCurrentNode().GetPath(), Path("sub"));
  EXPECT_EQ(h.manager->GetCurrentNode().GetParent(), nullptr);  // the new root
  EXPECT_EQ(h.Row(1), BrowserRow("--- " + Path("sub")));
  EXPECT_EQ(h.ui->nodes.size(), 2u);
  h.Press(Key::Left);
  EXPECT_EQ(h.ui->err, "you can't go out of root");
}

// The whole start-up through the event loop: the scan's progress first,
// and keys typed during the scan handled after it, in order, up to 'q'.
TEST_F(StartTest, ShowMainRunsUntilQ) {
  h.manager->SetRootPath(td.path());
  auto terminal = std::make_unique<term::MemoryTerminal>(120, 30);
  term::MemoryTerminal* t = terminal.get();
  std::vector<std::string> first_lines;
  // The terminal goes with the interface when ShowMain returns: look at
  // what it shows while it lives.
  t->OnShow([&](const term::Screen& s) {
    first_lines.push_back(s.RowText(0));
  });
  t->PushKey(KeyEvent::Of(Key::Down));
  t->PushKey(KeyEvent::Of(Key::Right));
  t->PushKey(KeyEvent::Char(U'q'));
  ShowMain(*h.manager, std::move(terminal));
  ASSERT_GE(first_lines.size(), 2u);
  EXPECT_EQ(first_lines[1], BrowserRow("Scanning " + td.path()));
  // Down and Right took effect after the scan, and 'q' then ended the loop
  // before another redraw.
  EXPECT_EQ(h.manager->GetCurrentNode().GetPath(), Path("sub"));
}

// 'f' pressed again and again while a scan runs is one refresh, not one a
// press; other keys between them keep their places.
TEST_F(StartTest, RepeatedRefreshesTypedDuringAScanMerge) {
  h.Build();
  const std::vector<KeyEvent> typed = {
      KeyEvent::Char(U'f'), KeyEvent::Char(U'f'), KeyEvent::Char(U'f'), KeyEvent::Of(Key::Down),
      KeyEvent::Char(U'f'), KeyEvent::Char(U'f'), KeyEvent::Char(U'F'), KeyEvent::Char(U'f'),
  };
  for (const KeyEvent& ev : typed) EXPECT_FALSE(h.ui->progressKey(ev).has_value());
  EXPECT_EQ(std::vector<KeyEvent>(h.ui->heldKeys.begin(), h.ui->heldKeys.end()),
            (std::vector<KeyEvent>{KeyEvent::Char(U'f'), KeyEvent::Of(Key::Down), KeyEvent::Char(U'f'),
                                   KeyEvent::Char(U'F'), KeyEvent::Char(U'f')}));
}

TEST_F(StartTest, ShowMainEndsOnCtrlCFromThePathInput) {
  auto terminal = std::make_unique<term::MemoryTerminal>(120, 30);
  terminal->PushKey(KeyEvent::Char(U'x'));
  terminal->PushKey(KeyEvent::Ctrl('c'));
  ShowMain(*h.manager, std::move(terminal));  // returns: no fatal stop
  EXPECT_EQ(h.manager->Root().GetPath(), "");
}

using StartDeathTest = StartTest;

TEST_F(StartDeathTest, NoTerminalEndsWithStatusTwoAndTheReason) {
  h.manager->SetRootPath(td.path());
  EXPECT_EXIT(
      {
        auto terminal = std::make_unique<term::MemoryTerminal>(120, 30);
        terminal->FailStart("the input is not a terminal");
        ShowMain(*h.manager, std::move(terminal));
      },
      ::testing::ExitedWithCode(2), "^the input is not a terminal\n$");
}

TEST_F(StartDeathTest, TerminalFailureWhileRunningEndsWithStatusTwo) {
  EXPECT_EXIT(
      {
        auto terminal = std::make_unique<term::MemoryTerminal>(120, 30);
        terminal->PushEvent(term::Event::OfError("the terminal went away"));
        ShowMain(*h.manager, std::move(terminal));
      },
      ::testing::ExitedWithCode(2), "the terminal went away");
}

// Whether the directory `dir` was opened since the last call: the scan opens
// every directory it lists, and nothing else of the program opens one.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_OPEN), 0);
  }
  ~OpenWatch() { close(fd_); }
  bool Opened() {
    bool opened = false;
    alignas(struct inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<struct inotify_event*>(p);
        if (ev->len == 0 && (ev->mask & IN_OPEN)) opened = true;  // the directory itself
        p += sizeof(struct inotify_event) + ev->len;
      }
    }
    return opened;
  }

 private:
  int fd_;
};

// The program itself, without a terminal: it says so and ends with status
// 2 before it has scanned anything.
TEST_F(StartTest, WithoutATerminalTheProgramScansNothing) {
  OpenWatch watch(td.path());
  // The watch sees a scan.
  ASSERT_TRUE(h.manager->SetRootPath(td.path()));
  ASSERT_TRUE(h.manager->Scan().ok());
  ASSERT_TRUE(watch.Opened());

  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err[1], 2);
    execl(TARVEX_BINARY, TARVEX_BINARY, td.path().c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  const std::string said = node::ReadAll(err[0]);
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(said, "standard input is not a terminal\n");
  EXPECT_FALSE(watch.Opened());
}

}  // namespace
}  // namespace tarvex::tui
