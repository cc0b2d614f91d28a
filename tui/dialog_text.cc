/*
 * Gives a node kind its word and pads a dialog's lines to one width, measured in display columns
 * rather than bytes, so that centred rows line up.
 */
#include "tui/dialog_text.h"

#include <algorithm>

#include "term/text.h"

namespace tarvex::tui {

std::string KindText(node::PathNodeType type) {
  switch (type) {
    case node::NodeDir: return "directory";
    case node::NodeFile: return "file";
    case node::NodeOther: return "other";
    case node::NodeUnscanned: return "not scanned";
    default: return "unknown";
  }
}

std::string BlockText(const std::vector<std::string>& lines, int width) {
  int widest = 0;
  for (const std::string& line : lines) widest = std::max(widest, term::DisplayWidth(line));
  widest = std::min(widest, width);
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    // A line at or beyond the width gets no padding; the max with zero keeps the count from going
    // negative, e.g. width 10 and a line of 14 columns adds 0 spaces.
    text.append(static_cast<size_t>(std::max(widest - term::DisplayWidth(line), 0)), ' ');
    text += '\n';
  }
  if (!text.empty()) text.pop_back();  // no empty row after the last line
  return text;
}

}  // namespace tarvex::tui
