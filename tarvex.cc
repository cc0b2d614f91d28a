// tarvex: scans a directory tree and browses its disk usage in the terminal.
//
//   tarvex [OPTION]... [DIR]
//
// DIR is the directory to scan; without it, or when it names no directory,
// the program asks for a path first. "--" ends the options, so a directory
// whose name begins with "-" can still be given. The options are cli/'s.
#include "cli/program.h"

int main(int argc, char** argv) { return tarvex::cli::Main(argc, argv); }
