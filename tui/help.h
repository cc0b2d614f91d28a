// The help dialog's text: one constant, drawn by UI::showHelp and compared
// against by the tests. Holds constants only.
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

}  // namespace tarvex::tui
