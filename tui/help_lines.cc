// Prints the help dialog's lines, one a line, so that the end-to-end test
// compares what the terminal shows against the program's own text.
#include <cstdio>

#include "tui/help.h"

int main() {
  for (std::string_view line : tarvex::tui::helpText) {
    std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
  }
  return 0;
}
