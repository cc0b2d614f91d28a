// Running a program for a test, without a terminal, and taking in what it
// printed and how it ended.
#pragma once

#include <sys/types.h>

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

// Starts the program `argv[0]` with `argv` in the directory `dir`, in a
// session of its own, with `env` ("NAME=VALUE") added to its environment,
// standard error on `err_fd` and the other two on /dev/null; it is killed
// after `seconds`. Returns its process id, for the caller to wait for.
pid_t StartProgram(const std::string& dir, const std::vector<std::string>& argv, int err_fd,
                   const std::vector<std::string>& env = {}, unsigned seconds = 120);

}  // namespace tarvex::node
