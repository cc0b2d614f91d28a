#include "tui/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tui/ui.h"

namespace tarvex::tui {

namespace {

constexpr const char* kLevel = "TARVEX_LEVEL";

// Makes the descriptor `fd` the terminal, unless it is one already: a
// browser whose snapshot came on standard input reads its keys from
// /dev/tty, and so must the shell. Only calls safe after fork.
void OnTerminal(int fd, int tty) {
  if (tty >= 0 && !isatty(fd)) dup2(tty, fd);
}

}  // namespace

std::string ShellPath() {
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && shell[0] == '/') return shell;
  return "/bin/sh";
}

std::vector<std::string> ShellEnvironment(char** environ, const std::string& path) {
  std::vector<std::string> env;
  long level = 0;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == kLevel) {
      const std::string value = entry.substr(name.size() + 1);
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(value.c_str(), &end, 10);
      if (errno == 0 && end != value.c_str() && *end == '\0' && n > 0 && n < 1000000) level = n;
      continue;
    }
    if (name == "PWD") continue;
    env.push_back(entry);
  }
  env.push_back(std::string(kLevel) + "=" + std::to_string(level + 1));
  env.push_back("PWD=" + path);
  return env;
}

Status RunShell(const std::string& shell, int dir_fd, const std::vector<std::string>& env) {
  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a copy of a process with threads.
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(shell.c_str()), nullptr};
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  int report[2];  // the child's errno when it cannot start the shell
  if (pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    if (tty >= 0) close(tty);
    return Status::FromErrno("cannot start " + shell, err);
  }
  // As system() does: the keys that interrupt are for the shell alone.
  struct sigaction ignore {}, old_int, old_quit;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  const pid_t pid = fork();
  if (pid == 0) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGWINCH}) sigaction(sig, &fallback, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    OnTerminal(STDIN_FILENO, tty);
    OnTerminal(STDOUT_FILENO, tty);
    OnTerminal(STDERR_FILENO, tty);
    int err = 0;
    if (fchdir(dir_fd) != 0) {
      err = errno;
    } else {
      execve(shell.c_str(), argv, envp.data());
      err = errno;
    }
    [[maybe_unused]] ssize_t n = write(report[1], &err, sizeof err);
    _exit(127);
  }
  const int fork_err = errno;
  close(report[1]);
  int child_err = 0;
  if (pid > 0) {
    ssize_t n;
    do {
      n = read(report[0], &child_err, sizeof child_err);
    } while (n < 0 && errno == EINTR);
    if (n != sizeof child_err) child_err = 0;  // nothing: the shell started
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close(report[0]);
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  // A shell with job control takes the terminal's foreground for itself;
  // one that was killed may not have given it back.
  if (tty >= 0) {
    if (tcgetpgrp(tty) != getpgrp()) {
      sigset_t ttou, old;
      sigemptyset(&ttou);
      sigaddset(&ttou, SIGTTOU);
      sigprocmask(SIG_BLOCK, &ttou, &old);
      tcsetpgrp(tty, getpgrp());
      sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    close(tty);
  }
  if (pid < 0) return Status::FromErrno("cannot start " + shell, fork_err);
  if (child_err != 0) return Status::FromErrno("cannot start " + shell, child_err);
  return Status();
}

void UI::runShell() {
  if (node->ReadOnly()) {
    err = kShellReadOnly;
    drawHeaderFooter();
    return;
  }
  // The directory is reached by names from the top, as the scan saw it: a
  // loaded snapshot's directory may not exist here, and a link put in the
  // place of one is not followed.
  const PathNode dir = node->GetCurrentNode();
  int fd = -1;
  if (Status reached = node->OpenOnDisk(dir, &fd); !reached.ok()) {
    err = "no shell: " + reached.Text();
    drawHeaderFooter();
    return;
  }
  const std::vector<std::string> env = ShellEnvironment(::environ, dir.GetPath());
  const std::string shell = ShellPath();
  Status ran;
  app->RunOutside([&] { ran = RunShell(shell, fd, env); });
  close(fd);
  if (!ran.ok()) err = ran.Text();
  // The browser as it was: the same rows, the selection where it was.
  drawHeaderFooter();
}

}  // namespace tarvex::tui
