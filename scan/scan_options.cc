#include "scan/scan_options.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

namespace tarvex::node {

int DefaultScanTasks() {
  int processors = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(16, processors);
}

Patterns::Patterns(std::initializer_list<std::string_view> patterns) {
  for (std::string_view p : patterns) emplace_back(p);
}

Patterns::Patterns(const std::vector<std::string>& patterns) {
  for (const std::string& p : patterns) emplace_back(p);
}

void Patterns::emplace_back(std::string_view pattern) {
  // A NUL ends a pattern for fnmatch: what follows one could never match.
  text_.append(pattern.substr(0, pattern.find('\0')));
  text_.push_back('\0');
  ++count_;
}

std::vector<std::string> Patterns::ToVector() const {
  std::vector<std::string> out;
  Any([&](const char* p) {
    out.emplace_back(p);
    return false;
  });
  return out;
}

std::ostream& operator<<(std::ostream& os, const Patterns& patterns) {
  os << "{";
  const char* sep = "";
  for (const std::string& p : patterns.ToVector()) {
    os << sep << '"' << p << '"';
    sep = ", ";
  }
  return os << "}";
}

bool Excluded(const ScanOptions& options, std::string_view name) {
  if (options.exclude.empty()) return false;
  // fnmatch wants a terminated string; names are short, and this runs only
  // when patterns were given.
  const std::string text(name);
  return options.exclude.Any(
      [&](const char* pattern) { return fnmatch(pattern, text.c_str(), 0) == 0; });
}

bool IsKernelFileSystem(long type) {
  switch (static_cast<unsigned long>(type) & 0xFFFFFFFFu) {
    case BINFMTFS_MAGIC:
    case BPF_FS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case EFIVARFS_MAGIC:
    case NSFS_MAGIC:
    case PROC_SUPER_MAGIC:
    case PSTOREFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case SYSFS_MAGIC:
    case TRACEFS_MAGIC:
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
    case 0x19800202:  // mqueue
      return true;
    default:
      return false;
  }
}

bool IsValidCacheTag(int dir_fd) {
  // Not through a symbolic link, and without waiting on a FIFO: the tag is
  // an ordinary file.
  int fd = openat(dir_fd, std::string(kCacheTagName).c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  char head[kCacheTagSignature.size()];
  size_t got = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    while (got < sizeof head) {
      ssize_t n = read(fd, head + got, sizeof head - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  close(fd);
  return got == sizeof head && std::string_view(head, got) == kCacheTagSignature;
}

}  // namespace tarvex::node
