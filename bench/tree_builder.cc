#include "bench/tree_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tarvex::bench {

namespace {

[[noreturn]] void Throw(const std::string& what, const std::string& name) {
  throw std::system_error(errno, std::generic_category(), what + " " + name);
}

// Fills the open directory FD with plan directory I, then its subdirectories,
// depth first so that only one descriptor per level is open.
int64_t Fill(const TreePlan& plan, int i, int fd) {
  const PlannedDir& d = plan.dirs[i];
  int64_t bytes = 0;
  for (const PlannedFile& f : d.files) {
    if (f.size == 0) {
      // One call instead of open and close.
      if (mknodat(fd, f.name.c_str(), S_IFREG | 0644, 0) != 0) Throw("mknod", f.name);
      continue;
    }
    int file = openat(fd, f.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0) Throw("create", f.name);
    int r = ftruncate(file, static_cast<off_t>(f.size));
    close(file);
    if (r != 0) Throw("ftruncate", f.name);
    bytes += static_cast<int64_t>(f.size);
  }
  for (const PlannedLink& l : d.links) {
    if (symlinkat(l.target.c_str(), fd, l.name.c_str()) != 0) Throw("symlink", l.name);
    bytes += static_cast<int64_t>(l.target.size());
  }
  for (int s : d.subdirs) {
    if (mkdirat(fd, plan.dirs[s].name.c_str(), 0755) != 0) Throw("mkdir", plan.dirs[s].name);
  }
  struct stat st;  // only now complete: its size grows with the names in it
  if (fstat(fd, &st) != 0) Throw("stat", d.name);
  bytes += st.st_size;
  for (int s : d.subdirs) {
    const std::string& name = plan.dirs[s].name;
    int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) Throw("open", name);
    try {
      bytes += Fill(plan, s, sub);
    } catch (...) {
      close(sub);
      throw;
    }
    close(sub);
  }
  return bytes;
}

}  // namespace

int64_t BuildTree(const TreePlan& plan, int dirfd) { return Fill(plan, 0, dirfd); }

}  // namespace tarvex::bench
