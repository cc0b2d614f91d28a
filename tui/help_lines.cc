// Prints the help dialog's lines, one a line, so that the end-to-end test
// compares what the terminal shows against the program's own text: the
// first page, or with the argument "2" the second.
#include <cstdio>
#include <cstring>

#include "tui/help.h"

int main(int argc, char** argv) {
  const bool second = argc > 1 && std::strcmp(argv[1], "2") == 0;
  auto print = [](const auto& lines) {
    for (std::string_view line : lines) {
      std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
    }
  };
  if (second) {
    print(tarvex::tui::helpKeysText);
  } else {
    print(tarvex::tui::helpText);
  }
  return 0;
}
