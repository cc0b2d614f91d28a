#include "utils/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include <linux/magic.h>

namespace tarvex {

namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool InProcFs(const std::string& dir) {
  struct statfs fs;
  return statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The descriptor number N when `path` is "/proc/self/fd/N" or names this
// process by its number, else -1: the file is then already open here, and
// writing to a copy of the descriptor keeps its offset and its append flag,
// which opening the link anew would lose.
int OwnDescriptor(const std::string& path) {
  const std::string self = "/proc/self/fd/";
  const std::string mine = "/proc/" + std::to_string(getpid()) + "/fd/";
  std::string_view rest;
  if (path.starts_with(self)) {
    rest = std::string_view(path).substr(self.size());
  } else if (path.starts_with(mine)) {
    rest = std::string_view(path).substr(mine.size());
  } else {
    return -1;
  }
  int fd = -1;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), fd);
  if (ec != std::errc() || end != rest.data() + rest.size() || fd < 0) return -1;
  return fd;
}

// A name for a temporary file beside `target` that no other process will
// guess.
std::string TemporaryName(const std::string& target) {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
  // splitmix64's finaliser spreads every input bit over the whole name.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  x ^= x >> 31;
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  char suffix[20];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(x));
  return dir + "." + base + ".tmp-" + suffix;
}

// Keeps SIGPIPE from ending the process while it writes into a pipe or a
// socket whose reader has gone: the write fails with EPIPE instead, and a
// SIGPIPE it raised is taken off the pending set before the mask returns.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~PipeSignalHeld() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        struct timespec zero = {0, 0};
        sigtimedwait(&pipe_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

}  // namespace

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (owns_fd_ && fd_ >= 0) close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

Status OutputFile::Fail(const char* op, int err) {
  Discard();
  return Status::FromErrno(std::string(op) + " " + target_, err);
}

void OutputFile::OpenStandardOutput() {
  Discard();
  target_ = "standard output";
  fd_ = STDOUT_FILENO;
}

// Where writing to `target` leads: the name itself, or the last target of
// the symbolic links it starts.
struct OutputFile::Resolved {
  enum Kind { kNew, kExisting, kProcLink } kind = kNew;
  std::string path;
  struct stat st = {};
};

Status OutputFile::Resolve(const std::string& target, Resolved* out) {
  std::string path = target;
  for (int links = 0;; ++links) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      // A new name, or the missing target of a link: made as a new file.
      if (errno != ENOENT) return Status::FromErrno(target, errno);
      *out = {Resolved::kNew, path, {}};
      return Status();
    }
    if (!S_ISLNK(st.st_mode)) {
      *out = {Resolved::kExisting, path, st};
      if (S_ISDIR(st.st_mode)) return Status::FromErrno(target, EISDIR);
      // A block device holds a file system: writing a file over it would
      // destroy everything on it.
      if (S_ISBLK(st.st_mode)) return Status::Error(target + ": a block device is never written into");
      return Status();
    }
    if (links == kMaxLinks) return Status::FromErrno(target, ELOOP);
    const std::string dir = DirOf(path);
    if (InProcFs(dir)) {
      *out = {Resolved::kProcLink, path, {}};
      return Status();
    }
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
    ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return Status::FromErrno(target, errno);
    link.resize(static_cast<size_t>(n));
    path = link.starts_with('/') ? link : dir + "/" + link;
  }
}

Status OutputFile::Check(const std::string& target) {
  Resolved where;
  return Resolve(target, &where);
}

Status OutputFile::Open(const std::string& target) {
  Discard();
  target_ = target;
  Resolved where;
  if (Status err = Resolve(target, &where); !err.ok()) return err;
  switch (where.kind) {
    case Resolved::kNew:
      return OpenReplacement(where.path);
    case Resolved::kProcLink:
      return OpenInto(where.path, /*follow=*/true);
    case Resolved::kExisting:
      break;
  }
  const mode_t mode = where.st.st_mode;
  if (S_ISREG(mode)) return OpenReplacement(where.path);
  if (S_ISSOCK(mode)) return ConnectSocket(where.path);
  return OpenInto(where.path, /*follow=*/false);  // a character device or a FIFO
}

Status OutputFile::OpenReplacement(const std::string& path) {
  final_ = path;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tmp = TemporaryName(path);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      owns_fd_ = true;
      temp_ = std::move(tmp);
      return Status();
    }
    if (errno != EEXIST) return Status::FromErrno("create " + target_, errno);
  }
  return Status::FromErrno("create " + target_, EEXIST);
}

Status OutputFile::OpenInto(const std::string& path, bool follow) {
  int fd;
  if (int own = follow ? OwnDescriptor(path) : -1; own >= 0) {
    fd = fcntl(own, F_DUPFD_CLOEXEC, 0);
  } else {
    fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  }
  if (fd < 0) return Status::FromErrno(target_, errno);
  fd_ = fd;
  owns_fd_ = true;
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail("stat", errno);
  if (S_ISBLK(st.st_mode)) {
    Discard();
    return Status::Error(target_ + ": a block device is never written into");
  }
  // The name was a device or a FIFO a moment ago; a regular file put there
  // since would be overwritten in place instead of replaced whole.
  if (!follow && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    Discard();
    return Status::Error(target_ + ": changed while it was being opened");
  }
  return Status();
}

Status OutputFile::ConnectSocket(const std::string& path) {
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return Status::FromErrno(target_, ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::FromErrno(target_, errno);
  fd_ = fd;
  owns_fd_ = true;
  socket_ = true;
  if (connect(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr) != 0) {
    return Fail("connect", errno);
  }
  return Status();
}

Status OutputFile::Write(std::string_view data) {
  if (fd_ < 0) return Status::Error(target_ + ": not open");
  // Standard output keeps the process's own way with a closed pipe.
  std::optional<PipeSignalHeld> held;
  if (owns_fd_ && temp_.empty()) held.emplace();
  while (!data.empty()) {
    ssize_t n = socket_ ? send(fd_, data.data(), data.size(), MSG_NOSIGNAL)
                        : write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("write", n < 0 ? errno : EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status();
}

Status OutputFile::Commit() {
  if (fd_ < 0) return Status::Error(target_ + ": not open");
  if (!owns_fd_) {
    fd_ = -1;
    return Status();
  }
  if (temp_.empty()) {
    int rc = close(fd_);
    fd_ = -1;
    owns_fd_ = false;
    if (rc != 0) return Status::FromErrno("close " + target_, errno);
    return Status();
  }
  // Without the sync a crash soon after the rename could leave an empty
  // file where the old one was.
  if (fsync(fd_) != 0) return Fail("sync", errno);
  int rc = close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  if (rc != 0) return Fail("close", errno);
  if (rename(temp_.c_str(), final_.c_str()) != 0) return Fail("rename", errno);
  temp_.clear();
  return Status();
}

}  // namespace tarvex
