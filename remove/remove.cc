#include "remove/remove.h"

#include "remove/open_by_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::node {

namespace {

constexpr const char* kNoLongerDirectory = "no longer a directory: left alone";
constexpr const char* kNowDirectory = "a directory now: left alone";
constexpr const char* kOtherFileSystem = "on another file system: left alone";
constexpr const char* kMountPoint = "a mount point: left alone";
constexpr const char* kNotScanned = "it holds entries that were not scanned";
constexpr const char* kMoved = "moved while being deleted: stopped";
constexpr const char* kNoName = "not found from the top of the tree";

// The id of the mount the open file `fd` lies on; 0 when the kernel does
// not tell (before Linux 5.8), and the device number is then all there is.
uint64_t MountOf(int fd) {
  struct statx stx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) != 0) return 0;
  return (stx.stx_mask & STATX_MNT_ID) != 0 ? stx.stx_mnt_id : 0;
}

class Remover {
 public:
  Remover(const Tree& tree, NodeId entry, int max_open, RemoveControl* control)
      : tree_(tree), entry_(entry), max_open_(std::max(max_open, 2)), control_(control) {}

  ~Remover() {
    for (Level& l : levels_) CloseLevel(l);
    if (base_ >= 0) close(base_);
  }

  Remover(const Remover&) = delete;
  Remover& operator=(const Remover&) = delete;

  RemoveResult Run() {
    RemoveResult out;
    if (!OpenBase()) {
      out.status = Status::Error(failure_);
      return out;
    }
    out.reached = true;
    struct stat before;
    const bool measured = fstat(base_, &before) == 0;
    if (!Stopped()) Remove(base_, entry_);
    while (!levels_.empty()) {
      Level& top = levels_.back();
      if (top.next != kNoNode) {
        if (Stopped()) break;
        const NodeId child = top.next;
        top.next = tree_.NextSibling(child);
        if (top.fd < 0 && !Reopen()) break;
        Remove(levels_.back().fd, child);  // may push a level
        continue;
      }
      // Every child the scan saw is dealt with: the directory itself goes,
      // from its parent, unless something below it stayed.
      const NodeId dir = top.dir;
      const bool complete = top.complete;
      CloseLevel(top);
      levels_.pop_back();
      oldest_open_ = std::min(oldest_open_, levels_.size());
      if (!complete) {
        if (!levels_.empty()) levels_.back().complete = false;
        continue;
      }
      if (Stopped()) break;
      if (!levels_.empty() && levels_.back().fd < 0 && !Reopen()) break;
      const int parent_fd = levels_.empty() ? base_ : levels_.back().fd;
      const char* name = Name(dir);  // found before, when it was opened
      if (unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) {
        Gone(dir);
      } else {
        const int err = errno;
        Fail(dir, err == ENOTEMPTY || err == EEXIST ? kNotScanned : std::strerror(err));
      }
    }
    out.stopped = stopped_;
    if (!failure_.empty() || stopped_) {
      out.status = Status::Error(failure_.empty() ? kDeleteStopped : failure_);
      return out;
    }
    struct stat after;
    if (measured && fstat(base_, &after) == 0) {
      out.parent_length_change = after.st_size - before.st_size;
      out.parent_mtime = after.st_mtim.tv_sec;
    }
    return out;
  }

 private:
  // A directory being emptied: the entry, or one below it.
  struct Level {
    NodeId dir;
    int fd;      // -1 while closed to save descriptors
    dev_t dev;   // what the descriptor was when first opened
    ino_t ino;
    NodeId next;  // the next child to remove, kNoNode when done
    bool complete;  // nothing below failed so far
  };

  // Opens the directory that holds the entry, by names from the top.
  bool OpenBase() {
    base_ = OpenEntryParent(tree_, entry_, "delete", &failure_);
    return base_ >= 0;
  }

  // Removes `child` of the directory `parent_fd` (the parent's level is on
  // top of the stack, or the stack is empty for the entry itself): a
  // directory with children is opened and pushed, to be emptied first.
  void Remove(int parent_fd, NodeId child) {
    const char* name = Name(child);
    if (name == nullptr) {
      Fail(child, kNoName);
      return;
    }
    if (control_ != nullptr && control_->CurrentWanted()) control_->SetCurrent(tree_.Path(child));
    const PathNodeType type = tree_.Type(child);
    if (type == NodeDir && tree_.FirstChild(child) != kNoNode) {
      const int fd = OpenDir(parent_fd, name, levels_.empty() ? 0 : levels_.size() - 1);
      if (fd < 0) {
        const int err = errno;
        if (err != ENOENT) {
          Fail(child, err == ELOOP || err == ENOTDIR ? kNoLongerDirectory : std::strerror(err));
        }
        return;
      }
      struct stat st;
      if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        Fail(child, std::strerror(err));
        return;
      }
      if (levels_.empty()) {
        dev_ = st.st_dev;
        mount_ = MountOf(base_);
      } else if (st.st_dev != dev_) {
        close(fd);
        Fail(child, kOtherFileSystem);
        return;
      }
      // A bind mount has the device number of what it shows: only its
      // mount id tells that it leads out of the entry, to files that the
      // entry does not hold.
      if (MountOf(fd) != mount_) {
        close(fd);
        Fail(child, kMountPoint);
        return;
      }
      levels_.push_back({child, fd, st.st_dev, st.st_ino, tree_.FirstChild(child), true});
      ++open_;
      if (open_ > max_open_) CloseOldest(levels_.size() - 1);
      return;
    }
    if (type == NodeDir) {
      // Listed and empty: nothing to open. Only an empty directory goes,
      // and a link or file in its place is not one.
      if (unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return Gone(child);
      const int err = errno;
      Fail(child, err == ENOTDIR                   ? kNoLongerDirectory
                  : err == ENOTEMPTY || err == EEXIST ? kNotScanned
                                                      : std::strerror(err));
      return;
    }
    // One entry of its own: a file, a symbolic link (removed itself), a
    // directory the scan could not list, anything else.
    if (unlinkat(parent_fd, name, 0) == 0 || errno == ENOENT) return Gone(child);
    if (errno != EISDIR) {
      Fail(child, std::strerror(errno));
      return;
    }
    if (type == NodeFile) {
      Fail(child, kNowDirectory);
      return;
    }
    // A directory not listed: it goes only when empty, so nothing that
    // the scan did not see is removed with it.
    if (unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return Gone(child);
    const int err = errno;
    Fail(child, err == ENOTEMPTY || err == EEXIST ? kNotScanned : std::strerror(err));
  }

  // Whether the watcher asked to stop; once it has, the walk ends before
  // the next entry.
  bool Stopped() {
    if (control_ != nullptr && !stopped_ && control_->StopRequested()) stopped_ = true;
    return stopped_;
  }

  // Tells the watcher that `id` is gone, with the bytes of a file.
  void Gone(NodeId id) {
    if (control_ == nullptr) return;
    const bool dir = tree_.Type(id) == NodeDir;
    control_->Add(1, dir ? 0 : control_->CountsDisk() ? tree_.DiskUsage(id) : tree_.Size(id));
  }

  // openat of a directory in `parent_fd`, the descriptor of level `keep`
  // or the base. When the process is out of descriptors, the oldest open
  // levels above `keep` are closed to make room.
  int OpenDir(int parent_fd, const char* name, size_t keep) {
    for (;;) {
      const int fd = openat(parent_fd, name, kOpenDirFlags);
      if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
      const int err = errno;
      if (!CloseOldest(keep)) {
        errno = err;
        return -1;
      }
    }
  }

  // Closes the descriptor of the oldest open level below index `keep`;
  // false when there is none.
  bool CloseOldest(size_t keep) {
    while (oldest_open_ < keep && levels_[oldest_open_].fd < 0) ++oldest_open_;
    if (oldest_open_ >= keep) return false;
    CloseLevel(levels_[oldest_open_]);
    return true;
  }

  void CloseLevel(Level& l) {
    if (l.fd < 0) return;
    close(l.fd);
    l.fd = -1;
    --open_;
  }

  // Opens the top level again, and every closed level between it and the
  // nearest open one above, by name; each must be the directory it was.
  // On a mismatch the walk is over: every level is closed and dropped.
  bool Reopen() {
    const size_t top = levels_.size() - 1;
    size_t from = top;
    while (from > 0 && levels_[from - 1].fd < 0) --from;
    oldest_open_ = std::min(oldest_open_, from);
    for (size_t i = from; i <= top; ++i) {
      Level& l = levels_[i];
      const int parent_fd = i == 0 ? base_ : levels_[i - 1].fd;
      const char* name = Name(l.dir);
      int fd = name != nullptr ? OpenDir(parent_fd, name, i == 0 ? 0 : i - 1) : -1;
      struct stat st;
      if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != l.dev || st.st_ino != l.ino)) {
        close(fd);
        fd = -1;
      }
      if (fd < 0) {
        Fail(l.dir, kMoved);
        for (Level& other : levels_) CloseLevel(other);
        levels_.clear();
        return false;
      }
      l.fd = fd;
      ++open_;
      if (open_ > max_open_) CloseOldest(i);
    }
    return true;
  }

  // The NUL-terminated name of `id`, or null when it has none.
  const char* Name(NodeId id) {
    const std::optional<std::string_view> name = EntryName(tree_, id);
    if (!name) return nullptr;
    name_.assign(*name);
    return name_.c_str();
  }

  // Notes that `id` stays, in the directory on top of the stack. Only the
  // first failure's text is kept.
  void Fail(NodeId id, std::string_view reason) {
    if (failure_.empty()) failure_ = "delete " + tree_.Path(id) + ": " + std::string(reason);
    if (!levels_.empty()) levels_.back().complete = false;
  }

  const Tree& tree_;
  const NodeId entry_;
  const int max_open_;
  int base_ = -1;  // the directory that holds the entry, open throughout
  dev_t dev_ = 0;  // the entry's file system
  uint64_t mount_ = 0;  // and the mount of its directory, which it must not leave
  std::vector<Level> levels_;
  int open_ = 0;            // descriptors open in `levels_`
  size_t oldest_open_ = 0;  // every level below it is closed
  std::string name_;        // the name being used, NUL-terminated
  std::string failure_;
  RemoveControl* const control_;
  bool stopped_ = false;
};

}  // namespace

RemoveResult RemoveFromDisk(const Tree& tree, NodeId entry, int max_open, RemoveControl* control) {
  return Remover(tree, entry, max_open, control).Run();
}

}  // namespace tarvex::node
