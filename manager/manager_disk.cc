// The entries of the tree on disk now: their status read afresh, and
// directories opened, by names from the top.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "manager/manager.h"
#include "remove/open_by_names.h"

namespace tarvex::node {

namespace {

// Why `node` cannot be reached: by its path, in the words of the system.
Status Unreached(const Tree& tree, NodeId node, int err) {
  if (err == ENOENT) return Status::Error(tree.Path(node) + ": " + kGoneFromDisk);
  if (err == 0) return Status::Error(tree.Path(node) + ": not found from the top of the tree");
  return Status::FromErrno(tree.Path(node), err);
}

}  // namespace

Status NodeManager::StatOnDisk(PathNode entry, struct stat* out) const {
  const Tree& tree = *tree_;
  const NodeId parent = tree.Parent(entry.id());
  if (parent == kNoNode) {
    // The top holds its whole path.
    if (fstatat(AT_FDCWD, tree.Path(entry.id()).c_str(), out, AT_SYMLINK_NOFOLLOW) == 0) return Status();
    return Unreached(tree, entry.id(), errno);
  }
  const OpenedDir dir = OpenByNames(tree, parent);
  if (dir.fd < 0) return Unreached(tree, dir.failed, dir.error);
  const std::optional<std::string_view> name = EntryName(tree, entry.id());
  int err = 0;
  if (!name) {
    close(dir.fd);
    return Unreached(tree, entry.id(), 0);
  }
  if (fstatat(dir.fd, std::string(*name).c_str(), out, AT_SYMLINK_NOFOLLOW) != 0) err = errno;
  close(dir.fd);
  return err == 0 ? Status() : Unreached(tree, entry.id(), err);
}

Status NodeManager::OpenOnDisk(PathNode dir, int* fd) const {
  const OpenedDir opened = OpenByNames(*tree_, dir.id());
  if (opened.fd < 0) return Unreached(*tree_, opened.failed, opened.error);
  *fd = opened.fd;
  return Status();
}

}  // namespace tarvex::node
