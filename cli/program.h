// The program's entry behind main(): the command line read, then the
// browser, an export (-o) or a snapshot to browse (-f).
#pragma once

namespace tarvex::cli {

// Runs the program for the given command line and returns its exit status:
// 0 on success, 1 when -o, --html or -f fails, 2 on a wrong command line or when the
// terminal cannot be used.
int Main(int argc, char** argv);

}  // namespace tarvex::cli
