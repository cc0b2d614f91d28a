// What the application needs of a terminal, so that tests can stand in for
// a real one (see MemoryTerminal).
#pragma once

#include <optional>
#include <string>

#include "term/key.h"
#include "term/screen.h"
#include "utils/status.h"

namespace tarvex::term {

struct Event {
  // Wake: Wake was called. Timeout: nothing came within the time given.
  enum class Type { Key, Resize, Error, Wake, Timeout };
  Type type = Type::Key;
  KeyEvent key;         // for Type::Key
  std::string message;  // for Type::Error

  static Event OfKey(KeyEvent k) { return Event{Type::Key, k, {}}; }
  static Event OfResize() { return Event{Type::Resize, {}, {}}; }
  static Event OfError(std::string m) { return Event{Type::Error, {}, std::move(m)}; }
  static Event OfWake() { return Event{Type::Wake, {}, {}}; }
  static Event OfTimeout() { return Event{Type::Timeout, {}, {}}; }
};

struct Size {
  int width = 0;
  int height = 0;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Says why Start would fail for want of a usable terminal, without
  // touching it; Start checks the same first.
  virtual Status Usable() const = 0;
  // Takes the terminal over for full-screen use, or says why it cannot.
  virtual Status Start() = 0;
  // Gives the terminal back as Start found it. Does nothing if not started.
  virtual void Stop() = 0;

  virtual Size GetSize() const = 0;
  // Shows `screen`, sending only what differs from what is shown.
  virtual void Show(const Screen& screen) = 0;
  // Makes the next Show repaint every cell.
  virtual void Invalidate() = 0;
  // Blocks until a key, a change of size, a failure of the terminal or a
  // call of Wake, or until `timeout_ms` milliseconds have passed (never
  // when it is negative).
  virtual Event WaitEvent(int timeout_ms) = 0;
  // Makes a waiting (or the next) WaitEvent return. Safe from any thread.
  virtual void Wake() = 0;
  // Drops the keys typed so far that WaitEvent has not returned yet.
  virtual void DiscardInput() = 0;
};

}  // namespace tarvex::term
