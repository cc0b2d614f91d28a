// tarvex: scans a directory tree and browses its disk usage in the terminal.
//
//   tarvex [DIRECTORY]
//
// The first argument, taken as a path whatever it looks like, is the
// directory to scan; without one, or when it names no directory, the program
// asks for a path first.
#include "node/manager.h"
#include "tui/ui.h"

int main(int argc, char** argv) {
  std::unique_ptr<tarvex::node::NodeManager> manager = tarvex::node::NewNodeManager();
  if (argc > 1) manager->SetRootPath(argv[1]);
  tarvex::tui::ShowMain(*manager);
  return 0;
}
