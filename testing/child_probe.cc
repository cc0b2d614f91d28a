/*
 * Forks a child that resets its resident high-water mark, runs the operation and sends back
 * through a pipe the memory growth, a byte for success and the error text. The parent reads until
 * the pipe closes, reaps the child and unpacks that message into a ChildOutcome. A child killed by
 * its alarm or by a crash, or one that could not send everything, leaves `finished` false.
 */
#include "testing/child_probe.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvex::node {

namespace {

// A "Vm...:" line of /proc/self/status, in bytes.
long StatusBytes(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // The key must be followed directly by a colon, so it never matches a longer key that starts
    // with it; atol skips the spaces and stops at the unit, so "VmRSS:   2048 kB" gives 2048.
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') kb = std::atol(line + n + 1);
  }
  std::fclose(f);
  // With no matching line kb stays -1, so the result is -1024.
  return kb * 1024;
}

bool WriteAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = write(fd, c, n);
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

ChildOutcome RunInChild(const std::function<Status()>& op, unsigned seconds) {
  ChildOutcome out;
  int fds[2];
  if (pipe(fds) != 0) return out;
  // Flushed before fork so that output still buffered in the parent is not written a second time
  // by the child.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return out;
  }
  if (pid == 0) {
    close(fds[0]);
    // SIGALRM ends the child after `seconds`, so waitpid then reports no normal exit.
    alarm(seconds);
    // "5" resets the high-water mark to what is resident now.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    const long base = StatusBytes("VmRSS");
    Status st = op();
    const long peak = StatusBytes("VmHWM") - base;
    const char ok = st.ok() ? 1 : 0;
    // The message is the raw bytes of `peak` (sizeof(long)), one byte 1 or 0, then the text; the
    // parent below unpacks it at the same offsets.
    const bool sent = WriteAll(fds[1], &peak, sizeof peak) && WriteAll(fds[1], &ok, 1) &&
                      WriteAll(fds[1], st.Text().data(), st.Text().size());
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  std::string got;
  char buf[4096];
  // read returns 0 only once every write end is closed, that is when the child exits, since the
  // parent closed its own copy above.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.size() < sizeof(long) + 1) return out;
  out.finished = true;
  std::memcpy(&out.peak_growth, got.data(), sizeof(long));
  out.ok = got[sizeof(long)] == 1;
  out.text = got.substr(sizeof(long) + 1);
  return out;
}

}  // namespace tarvex::node
