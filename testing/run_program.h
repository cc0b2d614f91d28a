// Running a program for a test, without a terminal, and taking in what it
// printed and how it ended.
#pragma once

#include <string>
#include <vector>

namespace tarvex::node {

struct Ran {
  int status = -1;  // exit status; -1 when it did not exit
  std::string out, err;
};

// Runs the program `argv[0]` (a path) with `argv` in the directory `dir`,
// with `input` on its standard input, in a session of its own so that it
// has no terminal; it is killed after `seconds`.
Ran RunProgram(const std::string& dir, const std::vector<std::string>& argv,
               const std::string& input = "", unsigned seconds = 60);

}  // namespace tarvex::node
