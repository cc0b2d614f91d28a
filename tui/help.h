// The help dialog's texts: two constants, its pages, drawn by UI::showHelp
// and compared against by the tests. Holds constants only.
#pragma once

#include <array>
#include <string_view>

namespace tarvex::tui {

// The lines of the help dialog, in order. showHelp pads each to the length
// of the longest and ends it with a line feed.
inline constexpr std::array<std::string_view, 15> helpText = {
    "tarvex Help",
    "-------------------------",
    "Use the arrow keys to navigate:",
    "  ↑ (up)    : Move up",
    "  ↓ (down)  : Move down",
    "  → (right) : Enter directory",
    "  ← (left)  : Go up one directory",
    "-------------------------",
    "Other commands:",
    "  R         : ReInput scan path",
    "  f         : Refresh cache",
    "  q         : Quit",
    "  ?         : Show this help message",
    "-------------------------",
    "Press q, Enter, Esc key to return",
};

// The second page, which '?' in the dialog goes to and back from: the keys
// the first page does not list. At most 40 characters a line (a third of
// 120 columns) and 17 lines (the box adds the blank row after the last
// line feed and six), so that it fits 120 x 24 unwrapped.
inline constexpr std::array<std::string_view, 17> helpKeysText = {
    "More keys (? again: the first page)",
    "-------------------------",
    "  d       : Delete marked or selected",
    "  x X     : Mark, move down; clear marks",
    "  i       : Details of the entry",
    "  t       : The largest files below",
    "  b       : A shell here; exit returns",
    "  /       : Filter the names shown",
    "  a c g   : Disk usage, counts, percent",
    "  m       : Modification time column",
    "  . p     : Hidden entries; names only",
    "  n C M G : Sort by name, count, time,",
    "            growth; again: by size",
    "  j k     : Move down, up",
    "  Esc     : Stop a scan or a delete",
    "-------------------------",
    "Press q, Enter, Esc key to return",
};

}  // namespace tarvex::tui
