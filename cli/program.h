// The program's entry behind main(): the command line read, then the
// browser, an export (-o) or a snapshot to browse (-f).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tree/node.h"
#include "utils/status.h"

namespace tarvex::cli {

// Success when `dir` is a directory that a scan can start from; otherwise
// why not ("DIR: not a directory", or the file system's words).
Status ScannableDir(const std::string& dir);

// The one line that a scan without a terminal shows on standard error
// while it runs, rewritten in place: "PROGRAM: N entries, SIZE, TIME".
// ClearProgress leaves the line empty.
void ShowProgress(const char* program, int64_t entries, int64_t bytes,
                  std::chrono::steady_clock::duration elapsed);
void ClearProgress();

// Writes the tree below `root` as -o does: to the file `output`, in gzip
// form, whole or not at all; "-" writes the plain JSON text to standard
// output.
Status WriteSnapshot(node::PathNode root, const std::string& output);

// Runs the program for the given command line and returns its exit status:
// 0 on success, 1 when -o, --html or -f fails, 2 on a wrong command line or when the
// terminal cannot be used.
int Main(int argc, char** argv);

}  // namespace tarvex::cli
