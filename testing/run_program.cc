/*
 * Both functions fork a program into a session of its own with an alarm on its lifetime.
 * RunProgram wires all three standard streams to pipes, collects what the program prints and waits
 * for it. StartProgram redirects the streams and returns at once, leaving the wait to the caller.
 * In the child, exit status 126 means the directory could not be entered and 127 means the program
 * could not be started.
 */
#include "testing/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "testing/test_tree.h"

namespace tarvex::node {

Ran RunProgram(const std::string& dir, const std::vector<std::string>& args, const std::string& input,
               unsigned seconds) {
  int in[2], out[2], err[2];
  // An empty `args` gives a Ran with status -1 and starts nothing.
  if (args.empty() || pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Every pipe end is closed in the child after dup2, so the program holds only 0, 1 and 2, and
    // the parent's reads end once it exits.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(dir.c_str()) != 0) {
      dprintf(2, "cannot enter %s: %s\n", dir.c_str(), std::strerror(errno));
      _exit(126);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The alarm is set after chdir and survives execv, so the limit counts the program's own run.
    alarm(seconds);
    execv(argv[0], argv.data());
    dprintf(2, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Input is written on its own thread and standard error is read on another while this thread
  // reads standard output; otherwise a program that fills one pipe while the parent blocks on
  // another would stall both sides.
  std::thread feeder([&] {
    size_t at = 0;
    while (at < input.size()) {
      ssize_t n = write(in[1], input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    close(in[1]);
  });
  Ran r;
  std::thread errors([&] { r.err = ReadAll(err[0]); });
  r.out = ReadAll(out[0]);
  errors.join();
  feeder.join();
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by a signal, its alarm included, leaves status at -1.
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

pid_t StartProgram(const std::string& dir, const std::vector<std::string>& args, int err_fd,
                   const std::vector<std::string>& env, unsigned seconds) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  dup2(err_fd, 2);
  if (err_fd != 2) close(err_fd);
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  // putenv keeps the pointer it is given; the strings stay valid because the child's copy of `env`
  // lives until execv replaces it.
  for (const std::string& var : env) putenv(const_cast<char*>(var.c_str()));
  if (chdir(dir.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  alarm(seconds);
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace tarvex::node
