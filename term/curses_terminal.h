// The real terminal, through ncursesw.
#pragma once

#include <termios.h>

#include <cstdio>

#include <map>
#include <string>
#include <utility>

#include "term/key_decoder.h"
#include "term/terminal.h"

struct screen;  // ncurses' SCREEN

namespace tarvex::term {

struct CursesOptions {
  int input_fd = 0;   // both must be terminals
  int output_fd = 1;
  std::string term_type;  // empty: the TERM environment variable
  int escape_delay_ms = 25;
  // No colour, as on a terminal that has none (NO_COLOR, --no-color).
  bool no_color = false;
};

// Only one CursesTerminal can be started at a time in a process.
//
// While started it owns these signals: SIGWINCH (a change of size, turned
// into a Resize event) and SIGTERM, SIGHUP, SIGINT and SIGQUIT, on which it
// gives the terminal back at once (from the signal handler, so this works
// even while a long handler runs) and then lets the signal end the process
// as it would have, with the status that tells which signal it was. Input is
// read in raw mode, so Ctrl-C and Ctrl-\ typed at the keyboard are keys, not
// signals. Stop puts the previous handlers back.
class CursesTerminal : public Terminal {
 public:
  explicit CursesTerminal(CursesOptions options = {});
  ~CursesTerminal() override;

  Status Usable() const override;
  Status Start() override;
  void Stop() override;
  Size GetSize() const override;
  void Show(const Screen& screen) override;
  void Invalidate() override { invalid_ = true; }
  Event WaitEvent(int timeout_ms) override;
  void Wake() override;
  void DiscardInput() override;

  // How many colours the terminal has (0 without colour); valid once
  // started.
  int colors() const { return colors_; }

 private:
  // The terminal's type: the one given, else $TERM; empty when neither is.
  std::string Type() const;
  void SetUpKeys();
  void SetUpLeaveSequence();
  int PairFor(int fg, int bg);
  void DrawCell(int x, int y, const Cell& cell, bool wide);
  std::optional<RawInput> ReadRaw();

  CursesOptions options_;
  struct screen* screen_ = nullptr;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  struct termios saved_ {};
  int wake_[2] = {-1, -1};
  bool started_ = false;
  bool invalid_ = true;
  bool default_colors_ = false;
  int colors_ = 0;
  int next_pair_ = 1;
  std::map<std::pair<int, int>, int> pairs_;
  KeyDecoder decoder_;
  Screen shown_;
  bool cursor_visible_ = false;
  int empty_reads_ = 0;
};

}  // namespace tarvex::term
