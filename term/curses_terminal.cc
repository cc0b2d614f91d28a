#include "term/curses_terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "term/text.h"
#include "utils/utf8.h"

namespace tarvex::term {
namespace {

// State shared with the signal handlers; only one terminal is started at a
// time.
volatile std::sig_atomic_t g_active = 0;
volatile std::sig_atomic_t g_resized = 0;
int g_wake_fd = -1;
int g_in_fd = -1;
int g_out_fd = -1;
struct termios g_saved {};
char g_leave[512];
std::size_t g_leave_len = 0;

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
struct sigaction g_old_fatal[std::size(kFatalSignals)];
struct sigaction g_old_winch;

// Puts the terminal back as it was; only async-signal-safe calls.
void GiveBack() {
  if (!g_active) return;
  g_active = 0;
  std::size_t done = 0;
  while (done < g_leave_len) {
    ssize_t n = write(g_out_fd, g_leave + done, g_leave_len - done);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  tcsetattr(g_in_fd, TCSANOW, &g_saved);
}

extern "C" void OnFatalSignal(int sig) {
  GiveBack();
  // Ends the process the way the signal would have: the signal is blocked
  // while this handler runs and is delivered, now unhandled, on return.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

extern "C" void OnResize(int) {
  int saved_errno = errno;
  g_resized = 1;
  if (g_wake_fd >= 0) {
    [[maybe_unused]] ssize_t n = write(g_wake_fd, "r", 1);
  }
  errno = saved_errno;
}

extern "C" void GiveBackAtExit() { GiveBack(); }

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// ncurses turns wide characters into bytes through the C library's locale;
// everything the toolkit draws is UTF-8, so make the locale UTF-8.
void EnsureUtf8Locale() {
  if (LocaleIsUtf8()) return;
  if (std::setlocale(LC_CTYPE, "") != nullptr && LocaleIsUtf8()) return;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) return;
  std::setlocale(LC_CTYPE, "C.utf8");
}

bool IsCapability(const char* s) { return s != nullptr && s != reinterpret_cast<char*>(-1); }

// Appends a terminfo string without its padding ("$<5>"), which only
// ncurses' own output routines understand.
void AppendWithoutPadding(std::string& out, const char* cap) {
  if (!IsCapability(cap)) return;
  for (const char* p = cap; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
}

// Looks the terminal type up without starting anything on the terminal.
Status CanAddressCursor(const std::string& type, int fd) {
  TERMINAL* before = cur_term;
  int found = 0;
  if (setupterm(type.c_str(), fd, &found) != OK) {
    set_curterm(before);
    return Status::Error("cannot use the terminal type \"" + type + "\"");
  }
  const bool addressable = IsCapability(tigetstr("cup"));
  del_curterm(set_curterm(before));
  if (!addressable) {
    return Status::Error("cannot use the terminal type \"" + type +
                         "\": it cannot move the cursor to a given place");
  }
  return Status();
}

std::string FdName(int fd, const char* fallback) {
  if (fd == 0) return "standard input";
  if (fd == 1) return "standard output";
  return fallback;
}

// How light a palette colour looks, from 0 (black) to 7 (white).
int Lightness(int index) {
  static constexpr int kLightness[16] = {0, 1, 2, 3, 1, 1, 2, 5, 3, 3, 5, 6, 2, 4, 5, 7};
  return kLightness[index];
}

attr_t AttrsOf(Attr a) {
  attr_t out = A_NORMAL;
  if (Has(a, Attr::Bold)) out |= A_BOLD;
  if (Has(a, Attr::Dim)) out |= A_DIM;
  if (Has(a, Attr::Italic)) out |= A_ITALIC;
  if (Has(a, Attr::Underline)) out |= A_UNDERLINE;
  if (Has(a, Attr::Blink)) out |= A_BLINK;
  if (Has(a, Attr::Reverse)) out |= A_REVERSE;
  return out;
}

// Decodes the UTF-8 of a cell into at most CCHARW_MAX code points; a
// negative one stands for bytes that are not UTF-8.
std::size_t DecodeCell(const std::string& text, wchar_t (&out)[CCHARW_MAX + 1]) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size() && n < CCHARW_MAX;) {
    utf8::Decoded d = utf8::DecodeAt(text, i);
    out[n++] = static_cast<wchar_t>(d.code_point);
    i += d.length;
  }
  out[n] = L'\0';
  return n;
}

// The width of one code point as the screen model counts it, in wcwidth's
// terms: -1 for what cannot be printed.
int ModelWidth(wchar_t c) {
  if (c == 0) return 0;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
    return -1;
  }
  return CodePointWidth(static_cast<char32_t>(c));
}

}  // namespace

CursesTerminal::CursesTerminal(CursesOptions options) : options_(std::move(options)) {}

CursesTerminal::~CursesTerminal() { Stop(); }

std::string CursesTerminal::Type() const {
  if (!options_.term_type.empty()) return options_.term_type;
  const char* env = std::getenv("TERM");
  return env != nullptr ? env : "";
}

Status CursesTerminal::Usable() const {
  if (!isatty(options_.input_fd)) {
    return Status::Error(FdName(options_.input_fd, "the input") + " is not a terminal");
  }
  if (!isatty(options_.output_fd)) {
    return Status::Error(FdName(options_.output_fd, "the output") + " is not a terminal");
  }
  const std::string type = Type();
  if (type.empty()) return Status::Error("the TERM environment variable is not set");
  // Drawing a screen takes moving the cursor to any cell: a terminal that
  // cannot (such as "dumb") would show the cells strung together.
  return CanAddressCursor(type, options_.output_fd);
}

Status CursesTerminal::Start() {
  if (started_) return Status();
  if (Status err = Usable(); !err.ok()) return err;
  if (g_active) return Status::Error("another terminal session is already active");
  const std::string type = Type();
  if (tcgetattr(options_.input_fd, &saved_) != 0) {
    return Status::FromErrno("cannot read the terminal's settings", errno);
  }
  EnsureUtf8Locale();

  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Status::FromErrno("cannot create a pipe", errno);
  }
  int in_copy = dup(options_.input_fd);
  int out_copy = dup(options_.output_fd);
  in_ = in_copy >= 0 ? fdopen(in_copy, "r") : nullptr;
  out_ = out_copy >= 0 ? fdopen(out_copy, "w") : nullptr;
  auto undo = [&] {
    if (in_ != nullptr) std::fclose(in_);
    else if (in_copy >= 0) close(in_copy);
    if (out_ != nullptr) std::fclose(out_);
    else if (out_copy >= 0) close(out_copy);
    in_ = out_ = nullptr;
    close(wake_[0]);
    close(wake_[1]);
    wake_[0] = wake_[1] = -1;
  };
  if (in_ == nullptr || out_ == nullptr) {
    undo();
    return Status::FromErrno("cannot open the terminal", errno);
  }

  // Installed before ncurses starts, so that it leaves these signals to us.
  g_wake_fd = wake_[1];
  g_resized = 0;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnResize;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &g_old_winch);
  sa.sa_handler = OnFatalSignal;
  sa.sa_flags = 0;
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    sigaction(kFatalSignals[i], &sa, &g_old_fatal[i]);
  }

  screen_ = newterm(type.c_str(), out_, in_);
  if (screen_ == nullptr) {
    sigaction(SIGWINCH, &g_old_winch, nullptr);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
      sigaction(kFatalSignals[i], &g_old_fatal[i], nullptr);
    }
    g_wake_fd = -1;
    undo();
    tcsetattr(options_.input_fd, TCSANOW, &saved_);
    return Status::Error("cannot use the terminal type \"" + type + "\"");
  }
  set_term(screen_);
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  meta(stdscr, TRUE);
  set_escdelay(options_.escape_delay_ms);
  colors_ = 0;
  default_colors_ = false;
  if (!options_.no_color && has_colors() && start_color() == OK) {
    colors_ = COLORS;
    default_colors_ = use_default_colors() == OK;
  }
  pairs_.clear();
  next_pair_ = 1;
  curs_set(0);
  cursor_visible_ = false;
  SetUpKeys();
  SetUpLeaveSequence();

  g_in_fd = options_.input_fd;
  g_out_fd = options_.output_fd;
  g_saved = saved_;
  g_active = 1;
  static bool at_exit_registered = false;
  if (!at_exit_registered) {
    std::atexit(GiveBackAtExit);
    at_exit_registered = true;
  }
  started_ = true;
  invalid_ = true;
  shown_ = Screen();
  empty_reads_ = 0;
  return Status();
}

void CursesTerminal::SetUpLeaveSequence() {
  std::string leave;
  AppendWithoutPadding(leave, tigetstr("sgr0"));
  AppendWithoutPadding(leave, tigetstr("cnorm"));
  AppendWithoutPadding(leave, tigetstr("rmkx"));
  AppendWithoutPadding(leave, tigetstr("rmcup"));
  g_leave_len = std::min(leave.size(), sizeof g_leave);
  std::memcpy(g_leave, leave.data(), g_leave_len);
}

void CursesTerminal::SetUpKeys() {
  decoder_ = KeyDecoder();
  for (const std::string& name : ExtendedKeyNames()) {
    const char* seq = tigetstr(name.c_str());
    if (!IsCapability(seq)) continue;
    int code = key_defined(seq);
    std::optional<KeyEvent> ev = ParseExtendedKeyName(name);
    if (code > 0 && ev) decoder_.Bind(code, *ev);
  }
  int next_code = 0x3000;
  for (const auto& [seq, ev] : ExtraKeySequences()) {
    int code = key_defined(seq.c_str());
    if (code > 0) {
      if (!decoder_.IsBound(code)) decoder_.Bind(code, ev);
      continue;
    }
    if (code < 0) continue;  // a prefix of a longer known sequence
    while (has_key(next_code)) ++next_code;
    if (define_key(seq.c_str(), next_code) == OK) decoder_.Bind(next_code++, ev);
  }
}

void CursesTerminal::Stop() {
  if (!started_) return;
  started_ = false;
  g_active = 0;
  set_term(screen_);
  keypad(stdscr, FALSE);
  endwin();
  delscreen(screen_);
  screen_ = nullptr;
  std::fclose(in_);
  std::fclose(out_);
  in_ = out_ = nullptr;
  tcsetattr(options_.input_fd, TCSADRAIN, &saved_);
  sigaction(SIGWINCH, &g_old_winch, nullptr);
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    sigaction(kFatalSignals[i], &g_old_fatal[i], nullptr);
  }
  g_wake_fd = -1;
  close(wake_[0]);
  close(wake_[1]);
  wake_[0] = wake_[1] = -1;
}

Size CursesTerminal::GetSize() const {
  if (!started_) return Size{};
  return Size{COLS, LINES};
}

int CursesTerminal::PairFor(int fg, int bg) {
  if (fg < 0 && bg < 0) return 0;
  auto key = std::make_pair(fg, bg);
  auto it = pairs_.find(key);
  if (it != pairs_.end()) return it->second;
  if (next_pair_ >= COLOR_PAIRS || next_pair_ > SHRT_MAX) return 0;
  if (init_pair(static_cast<short>(next_pair_), static_cast<short>(fg), static_cast<short>(bg)) != OK) {
    return 0;
  }
  pairs_[key] = next_pair_;
  return next_pair_++;
}

void CursesTerminal::DrawCell(int x, int y, const Cell& cell, bool wide) {
  attr_t attrs = AttrsOf(cell.style.attrs);
  int fg = PaletteIndex(cell.style.fg);
  int bg = PaletteIndex(cell.style.bg);
  int pair = 0;
  if (colors_ == 0) {
    // Without colour, a coloured background shows as reverse video; a
    // coloured text darker than its background (a selection inside such
    // an area) stays plain, so that it stands out from the reversed area.
    if (bg > 0 && !(fg > 0 && Lightness(fg) < Lightness(bg))) attrs |= A_REVERSE;
  } else {
    if (colors_ < 16) {
      // Bright colours become their base colour, in bold for the text.
      if (fg >= 8) {
        fg -= 8;
        attrs |= A_BOLD;
      }
      if (bg >= 8) bg -= 8;
    }
    if (!default_colors_) {
      if (fg < 0) fg = COLOR_WHITE;
      if (bg < 0) bg = COLOR_BLACK;
    }
    pair = PairFor(fg, bg);
  }

  wchar_t wch[CCHARW_MAX + 1];
  std::size_t n = DecodeCell(cell.text, wch);
  // Text drawn into the screen always fits the cells it was given. A cell
  // put there by hand may not: one that does not start with a printable
  // character of the width its cells give it is shown as U+FFFD, so that
  // nothing can move the terminal's cursor where ncurses does not expect it.
  bool ok = n > 0 && ModelWidth(wch[0]) == (wide ? 2 : 1);
  // Only marks that take no column go with the base character. A joiner
  // is dropped with everything after it: terminals join such sequences
  // each in their own way, and some even with what is printed next.
  std::size_t kept = 1;
  while (ok && kept < n && wch[kept] != 0x200D && ModelWidth(wch[kept]) == 0) ++kept;
  wch[kept] = L'\0';
  bool pad = false;
  if (!ok) {
    wch[0] = static_cast<wchar_t>(utf8::kReplacement);
    wch[1] = L'\0';
    pad = wide;
  }
  cchar_t cc;
  setcchar(&cc, wch, attrs, static_cast<short>(pair), nullptr);
  mvwadd_wch(stdscr, y, x, &cc);
  if (pad) {
    wchar_t space[2] = {L' ', L'\0'};
    setcchar(&cc, space, attrs, static_cast<short>(pair), nullptr);
    mvwadd_wch(stdscr, y, x + 1, &cc);
  }
}

void CursesTerminal::Show(const Screen& screen) {
  if (!started_) return;
  int width = std::min(screen.width(), COLS);
  int height = std::min(screen.height(), LINES);
  bool full = invalid_ || screen.width() != shown_.width() || screen.height() != shown_.height();
  if (full) {
    clearok(curscr, TRUE);
    werase(stdscr);
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Cell& cell = screen.At(x, y);
      if (cell.continuation) continue;
      bool wide = x + 1 < screen.width() && screen.At(x + 1, y).continuation;
      if (wide && x + 1 >= width) continue;
      if (!full && cell == shown_.At(x, y) && (!wide || screen.At(x + 1, y) == shown_.At(x + 1, y))) {
        continue;
      }
      DrawCell(x, y, cell, wide);
    }
  }
  std::optional<Point> cursor = screen.cursor();
  if (cursor && cursor->x >= 0 && cursor->y >= 0 && cursor->x < width && cursor->y < height) {
    wmove(stdscr, cursor->y, cursor->x);
    if (!cursor_visible_) curs_set(1);
    cursor_visible_ = true;
  } else if (cursor_visible_) {
    curs_set(0);
    cursor_visible_ = false;
  }
  wnoutrefresh(stdscr);
  doupdate();
  shown_ = screen;
  invalid_ = false;
}

std::optional<RawInput> CursesTerminal::ReadRaw() {
  wint_t wc = 0;
  int r = wget_wch(stdscr, &wc);
  if (r == KEY_CODE_YES) return RawInput{true, static_cast<std::uint32_t>(wc)};
  if (r == OK) return RawInput{false, static_cast<std::uint32_t>(wc)};
  return std::nullopt;
}

void CursesTerminal::Wake() {
  if (wake_[1] >= 0) {
    ssize_t n = write(wake_[1], "w", 1);
    (void)n;  // a full pipe wakes the loop as well
  }
}

void CursesTerminal::DiscardInput() {
  // Both what ncurses has read ahead and what waits in the terminal driver.
  if (started_) flushinp();
}

Event CursesTerminal::WaitEvent(int timeout_ms) {
  if (!started_) return Event::OfError("the terminal is not set up");
  while (true) {
    if (g_resized) {
      g_resized = 0;
      struct winsize ws {};
      if (ioctl(options_.output_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        resize_term(ws.ws_row, ws.ws_col);
      }
      invalid_ = true;
      return Event::OfResize();
    }
    if (std::optional<RawInput> raw = ReadRaw()) {
      empty_reads_ = 0;
      if (raw->is_code && raw->value == KEY_RESIZE) {
        invalid_ = true;
        return Event::OfResize();
      }
      std::optional<KeyEvent> ev = decoder_.Decode(*raw, [this] { return ReadRaw(); });
      if (ev) return Event::OfKey(*ev);
      continue;
    }
    struct pollfd fds[2] = {{options_.input_fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = poll(fds, 2, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Event::OfError(std::string("cannot wait for input: ") + std::strerror(errno));
    }
    if (n == 0) return Event::OfTimeout();
    if (fds[1].revents & POLLIN) {
      char buf[64];
      while (read(wake_[0], buf, sizeof buf) > 0) {
      }
      // The signal handlers write here too; a change of size is told above.
      if (!g_resized) return Event::OfWake();
    }
    if (fds[0].revents & (POLLERR | POLLNVAL)) return Event::OfError("the terminal failed");
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      int pending = 0;
      if (ioctl(options_.input_fd, FIONREAD, &pending) == 0 && pending == 0) {
        // Readable with nothing to read: the terminal has gone.
        if (++empty_reads_ >= 3 || (fds[0].revents & POLLHUP)) {
          return Event::OfError("the terminal was closed");
        }
      }
    }
  }
}

}  // namespace tarvex::term

// ncurses measures each character it stores with wcwidth, which the C
// library answers from its own Unicode tables, older or newer than ICU's.
// Where they disagree (an emoji newer than the C library, a regional
// indicator), ncurses would give a character another number of cells than
// the screen model did and place everything after it elsewhere. Defined
// here, in the program, this wcwidth takes the place of the C library's for
// the whole process (the dynamic linker looks in the program first), so that
// ncurses measures with the screen model's own widths.
extern "C" int wcwidth(wchar_t c) noexcept { return tarvex::term::ModelWidth(c); }
