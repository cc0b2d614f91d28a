#include "term/curses_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

// ncurses loses a block it allocated when it cannot set up a terminal type
// (RefusesTerminalTypesItCannotDrawOn); that is its leak, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:new_prescr\n"; }

namespace tarvex::term {
namespace {

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A pseudo-terminal stands in for the user's terminal: what the toolkit
// writes is read from the master side, keys are written to it.
class TermCursesTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    struct winsize ws {};
    ws.ws_row = 24;
    ws.ws_col = 80;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    close(slave_);
  }

  CursesOptions Options(const char* type) { return CursesOptions{slave_, slave_, type, 25}; }

  // Everything written to the terminal since the last call.
  std::string Output() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  int master_ = -1;
  int slave_ = -1;
  termios original_{};
};

TEST_F(TermCursesTerminal, RefusesWhatIsNotATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  CursesTerminal input_not_tty(CursesOptions{fds[0], slave_, "xterm", 25});
  EXPECT_EQ(input_not_tty.Usable().Text(), "the input is not a terminal");
  Status err = input_not_tty.Start();
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Text(), "the input is not a terminal");
  CursesTerminal output_not_tty(CursesOptions{slave_, fds[1], "xterm", 25});
  EXPECT_EQ(output_not_tty.Usable().Text(), "the output is not a terminal");
  err = output_not_tty.Start();
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Text(), "the output is not a terminal");
  close(fds[0]);
  close(fds[1]);
}

TEST_F(TermCursesTerminal, RefusesWhenTermIsUnset) {
  const char* term = std::getenv("TERM");
  std::string saved = term != nullptr ? term : "";
  unsetenv("TERM");
  CursesTerminal terminal(Options(""));
  const Status usable = terminal.Usable();
  Status err = terminal.Start();
  if (term != nullptr) setenv("TERM", saved.c_str(), 1);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Text(), "the TERM environment variable is not set");
  EXPECT_EQ(usable.Text(), err.Text());
}

// Types that cannot be drawn on: unknown ones, and those that cannot move
// the cursor to a given cell (their screens would come out strung together).
TEST_F(TermCursesTerminal, RefusesTerminalTypesItCannotDrawOn) {
  struct Case {
    const char* type;
    const char* error;
  };
  const Case cases[] = {
      {"no-such-terminal-type", "cannot use the terminal type \"no-such-terminal-type\""},
      {"dumb", "cannot use the terminal type \"dumb\": it cannot move the cursor to a given place"},
  };
  for (const Case& c : cases) {
    CursesTerminal terminal(Options(c.type));
    EXPECT_EQ(terminal.Usable().Text(), c.error);
    Status err = terminal.Start();
    ASSERT_FALSE(err.ok()) << c.type;
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(Output(), "") << c.type;  // nothing reached the terminal
    termios now{};
    tcgetattr(slave_, &now);
    EXPECT_TRUE(SameSettings(now, original_)) << c.type;
    // A failed start leaves nothing behind that blocks the next one.
    CursesTerminal good(Options("xterm-256color"));
    EXPECT_TRUE(good.Start().ok()) << c.type;
    good.Stop();
    Output();
  }
}

TEST_F(TermCursesTerminal, GivesTheTerminalBackAsItWas) {
  CursesTerminal terminal(Options("xterm-256color"));
  EXPECT_TRUE(terminal.Usable().ok());
  EXPECT_EQ(Output(), "");  // asking touches nothing
  ASSERT_TRUE(terminal.Start().ok());
  termios during{};
  tcgetattr(slave_, &during);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);  // raw: Ctrl-C is a key
  EXPECT_EQ(terminal.GetSize().width, 80);
  EXPECT_EQ(terminal.GetSize().height, 24);
  Screen screen(80, 24);
  terminal.Show(screen);
  std::string started = Output();
  EXPECT_NE(started.find("\x1b[?1049h"), std::string::npos);  // alternate screen
  EXPECT_NE(started.find("\x1b[?25l"), std::string::npos);    // cursor hidden
  terminal.Stop();
  std::string stopped = Output();
  EXPECT_NE(stopped.find("\x1b[?1049l"), std::string::npos);  // main screen back
  EXPECT_NE(stopped.find("\x1b[?25h"), std::string::npos);    // cursor shown
  termios after{};
  tcgetattr(slave_, &after);
  EXPECT_TRUE(SameSettings(after, original_));
  terminal.Stop();  // a second stop does nothing
  EXPECT_EQ(Output(), "");
}

TEST_F(TermCursesTerminal, DecodesKeysAsTerminalsSendThem) {
  struct Case {
    const char* name;
    std::string bytes;
    KeyEvent key;
  } cases[] = {
      {"Ctrl-Left", "\x1b[1;5D", KeyEvent::Of(Key::Left, Mod::Ctrl)},
      {"Ctrl-Right", "\x1b[1;5C", KeyEvent::Of(Key::Right, Mod::Ctrl)},
      {"Alt-Left", "\x1b[1;3D", KeyEvent::Of(Key::Left, Mod::Alt)},
      {"Alt-Right", "\x1b[1;3C", KeyEvent::Of(Key::Right, Mod::Alt)},
      {"Shift-Left", "\x1b[1;2D", KeyEvent::Of(Key::Left, Mod::Shift)},
      {"Ctrl-Shift-Left", "\x1b[1;6D", KeyEvent::Of(Key::Left, Mod::Ctrl | Mod::Shift)},
      {"Shift-Home", "\x1b[1;2H", KeyEvent::Of(Key::Home, Mod::Shift)},
      {"Ctrl-End", "\x1b[1;5F", KeyEvent::Of(Key::End, Mod::Ctrl)},
      {"Home (tmux)", "\x1b[1~", KeyEvent::Of(Key::Home)},
      {"End (tmux)", "\x1b[4~", KeyEvent::Of(Key::End)},
      {"Home (xterm)", "\x1bOH", KeyEvent::Of(Key::Home)},
      {"End (xterm)", "\x1b[F", KeyEvent::Of(Key::End)},
      {"Up", "\x1bOA", KeyEvent::Of(Key::Up)},
      {"Down, cursor mode", "\x1b[B", KeyEvent::Of(Key::Down)},
      {"PgUp", "\x1b[5~", KeyEvent::Of(Key::PageUp)},
      {"PgDn", "\x1b[6~", KeyEvent::Of(Key::PageDown)},
      {"Delete", "\x1b[3~", KeyEvent::Of(Key::Delete)},
      {"Backtab", "\x1b[Z", KeyEvent::Of(Key::Backtab)},
      {"Enter", "\r", KeyEvent::Of(Key::Enter)},
      {"Tab", "\t", KeyEvent::Of(Key::Tab)},
      {"Backspace", "\x7f", KeyEvent::Of(Key::Backspace)},
      {"Alt-Backspace", "\x1b\x7f", KeyEvent::Of(Key::Backspace, Mod::Alt)},
      {"Alt-b", "\x1b" "b", KeyEvent::Char(U'b', Mod::Alt)},
      {"Ctrl-C", "\x03", KeyEvent::Ctrl('c')},
      {"Ctrl-Z", "\x1a", KeyEvent::Ctrl('z')},
      {"Ctrl-Q", "\x11", KeyEvent::Ctrl('q')},
      {"a letter", "q", KeyEvent::Char(U'q')},
      {"a wide character", "日", KeyEvent::Char(U'日')},
      {"Escape alone", "\x1b", KeyEvent::Of(Key::Escape)},
  };
  for (const char* type : {"xterm-256color", "tmux-256color", "screen-256color"}) {
    CursesTerminal terminal(Options(type));
    ASSERT_TRUE(terminal.Start().ok()) << type;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(type) + ": " + c.name);
      Type(c.bytes);
      Event ev = terminal.WaitEvent(-1);
      ASSERT_EQ(ev.type, Event::Type::Key);
      EXPECT_EQ(ev.key, c.key) << KeyName(ev.key);
    }
    terminal.Stop();
  }
}

TEST_F(TermCursesTerminal, SendsOnlyWhatChanged) {
  CursesTerminal terminal(Options("xterm-256color"));
  ASSERT_TRUE(terminal.Start().ok());
  Screen screen(80, 24);
  screen.DrawText(0, 0, "hello world", Style{}, 80);
  terminal.Show(screen);
  EXPECT_NE(Output().find("hello world"), std::string::npos);
  terminal.Show(screen);
  EXPECT_EQ(Output().find("hello"), std::string::npos);
  screen.DrawText(6, 0, "W", Style{}, 80);
  terminal.Show(screen);
  std::string out = Output();
  EXPECT_NE(out.find('W'), std::string::npos);
  EXPECT_EQ(out.find("hello"), std::string::npos);
  terminal.Invalidate();
  terminal.Show(screen);
  EXPECT_NE(Output().find("hello World"), std::string::npos);
}

// Characters whose width changed between Unicode versions, so that the C
// library's tables and ICU's may tell them apart: the terminal is sent each
// as the screen model laid it out, two cells wide, with the next character
// right after it, and none becomes U+FFFD.
TEST_F(TermCursesTerminal, DrawsTheCellsTheScreenModelLaidOut) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"U+231A watch, wide since Unicode 9", "⌚"},
      {"U+1FAE8 shaking face, new in Unicode 15", "\U0001FAE8"},
      {"U+1F6DC wireless, new in Unicode 15", "\U0001F6DC"},
      {"U+1F1E6 a regional indicator alone", "\U0001F1E6"},
      {"U+1F4C1 the folder icon", "📁"},
  };
  CursesTerminal terminal(Options("xterm-256color"));
  ASSERT_TRUE(terminal.Start().ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(80, 24);
    std::string row = "a" + c.text + "b" + c.text + "c";
    screen.DrawText(0, 0, row, Style{}, 80);
    EXPECT_EQ(screen.At(1, 0).text, c.text);
    EXPECT_TRUE(screen.At(2, 0).continuation);
    EXPECT_EQ(screen.At(3, 0).text, "b");
    EXPECT_EQ(screen.At(6, 0).text, "c");
    terminal.Invalidate();
    terminal.Show(screen);
    std::string out = Output();
    // Nothing between the characters: ncurses moved on by two cells after
    // each wide one, as the model did.
    EXPECT_NE(out.find(row), std::string::npos);
    EXPECT_EQ(out.find("\uFFFD"), std::string::npos);
  }
}

TEST_F(TermCursesTerminal, ColoursAndTheirFallbackOnEightColourTerminals) {
  Screen screen(80, 24);
  screen.DrawText(0, 0, "label", Style{Color::Yellow, Color::Black, Attr::None}, 80);
  screen.DrawText(0, 1, "field", Style{Color::White, Color::Blue, Attr::None}, 80);
  {
    CursesTerminal terminal(Options("xterm-256color"));
    ASSERT_TRUE(terminal.Start().ok());
    EXPECT_EQ(terminal.colors(), 256);
    terminal.Show(screen);
    std::string out = Output();
    EXPECT_NE(out.find("\x1b[93m"), std::string::npos);   // bright yellow
    EXPECT_NE(out.find("\x1b[104m"), std::string::npos);  // bright blue background
  }
  Output();
  {
    CursesTerminal terminal(Options("xterm"));
    ASSERT_TRUE(terminal.Start().ok());
    EXPECT_EQ(terminal.colors(), 8);
    terminal.Show(screen);
    std::string out = Output();
    // Bright yellow text becomes bold yellow; the bright blue background blue.
    EXPECT_NE(out.find("\x1b[33m"), std::string::npos);
    EXPECT_NE(out.find("\x1b[44m"), std::string::npos);
    EXPECT_NE(out.find(";1m"), std::string::npos);
  }
}

// The text drawn in reverse video, read from what was sent: every select
// graphic rendition sequence switches it on (7), off (27) or resets it (0,
// or none); other sequences and the character set switch are skipped.
std::string ReversedText(const std::string& out, bool* coloured) {
  std::string text;
  bool reverse = false;
  for (size_t i = 0; i < out.size();) {
    if (out.compare(i, 2, "\x1b[") == 0) {
      // A control sequence ends in its first byte from '@' to '~'.
      size_t end = i + 2;
      while (end < out.size() && (out[end] < '@' || out[end] > '~')) ++end;
      if (end == out.size()) break;
      if (out[end] == 'm') {
        const std::string params = out.substr(i + 2, end - i - 2);
        size_t at = 0;
        for (;;) {
          const size_t next = params.find(';', at);
          const int p = std::atoi(params.substr(at, next - at).c_str());
          if (p == 0) reverse = false;
          if (p == 7) reverse = true;
          if (p == 27) reverse = false;
          if ((p >= 30 && p <= 49) || (p >= 90 && p <= 107)) *coloured = true;
          if (next == std::string::npos) break;
          at = next + 1;
        }
      }
      i = end + 1;
    } else if (out[i] == '\x1b') {
      i += out.compare(i, 2, "\x1b(") == 0 ? 3 : 2;
    } else {
      if (reverse && static_cast<unsigned char>(out[i]) > ' ') text += out[i];
      ++i;
    }
  }
  return text;
}

// With no colour (NO_COLOR), as on a terminal that has none: a light
// background is drawn in reverse video, and so is a coloured one, except
// for text darker than it inside such an area, which stays plain.
TEST_F(TermCursesTerminal, NoColourDrawsLightGroundsInReverseVideo) {
  Screen screen(80, 24);
  screen.DrawText(0, 0, "item", Style{Color::White, Color::Black, Attr::None}, 80);
  screen.DrawText(0, 1, "chosen", Style{Color::Black, Color::White, Attr::None}, 80);
  screen.DrawText(0, 2, "label", Style{Color::Yellow, Color::Black, Attr::None}, 5);
  screen.DrawText(5, 2, "field", Style{Color::White, Color::Blue, Attr::None}, 5);
  screen.DrawText(10, 2, "picked", Style{Color::Blue, Color::White, Attr::None}, 6);
  screen.DrawText(0, 3, "grey", Style{Color::Grey, Color::Black, Attr::None}, 80);
  CursesOptions options = Options("xterm-256color");
  options.no_color = true;
  CursesTerminal terminal(options);
  ASSERT_TRUE(terminal.Start().ok());
  EXPECT_EQ(terminal.colors(), 0);
  terminal.Show(screen);
  bool coloured = false;
  EXPECT_EQ(ReversedText(Output(), &coloured), "chosenfield");
  EXPECT_FALSE(coloured);
}

TEST_F(TermCursesTerminal, CellTextCannotSmuggleEscapes) {
  CursesTerminal terminal(Options("xterm-256color"));
  ASSERT_TRUE(terminal.Start().ok());
  Screen screen(80, 24);
  // Drawn text is made safe on the way into the screen...
  screen.DrawText(0, 0, "\x1b]0;title\x07", Style{}, 80);
  // ...and a hand-made grapheme is checked again on the way out.
  screen.Put(0, 1, Grapheme{"\x1b]0;pwned\x07", 1, 0, 0}, Style{});
  screen.Put(0, 2, Grapheme{"a\x1b[2J", 1, 0, 0}, Style{});
  terminal.Show(screen);
  std::string out = Output();
  EXPECT_NE(out.find("␛]0;title␇"), std::string::npos);
  EXPECT_EQ(out.find("]0;"), out.find("]0;title"));
  EXPECT_EQ(out.find("pwned"), std::string::npos);
  EXPECT_EQ(out.find("a\x1b[2J"), std::string::npos);
}

TEST_F(TermCursesTerminal, ReportsAResize) {
  CursesTerminal terminal(Options("xterm-256color"));
  ASSERT_TRUE(terminal.Start().ok());
  struct winsize ws {};
  ws.ws_row = 30;
  ws.ws_col = 100;
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
  std::raise(SIGWINCH);  // the pty is not our controlling terminal, so say it ourselves
  Event ev = terminal.WaitEvent(-1);
  EXPECT_EQ(ev.type, Event::Type::Resize);
  EXPECT_EQ(terminal.GetSize().width, 100);
  EXPECT_EQ(terminal.GetSize().height, 30);
}

TEST_F(TermCursesTerminal, ReportsAClosedTerminal) {
  CursesTerminal terminal(Options("xterm-256color"));
  ASSERT_TRUE(terminal.Start().ok());
  close(master_);
  master_ = -1;
  Event ev = terminal.WaitEvent(-1);
  EXPECT_EQ(ev.type, Event::Type::Error);
  EXPECT_FALSE(ev.message.empty());
}

TEST_F(TermCursesTerminal, SignalsRestoreTheTerminalAndEndTheProcess) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CursesTerminal terminal(Options("xterm-256color"));
      if (!terminal.Start().ok()) _exit(3);
      Screen screen(80, 24);
      terminal.Show(screen);
      [[maybe_unused]] ssize_t n = write(ready[1], "r", 1);
      while (true) pause();
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
    kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    termios after{};
    tcgetattr(slave_, &after);
    EXPECT_TRUE(SameSettings(after, original_));
    std::string out = Output();
    EXPECT_NE(out.rfind("\x1b[?1049l"), std::string::npos);
    EXPECT_GT(out.rfind("\x1b[?1049l"), out.rfind("\x1b[?1049h"));
  }
}

}  // namespace
}  // namespace tarvex::term
