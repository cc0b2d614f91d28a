/*
 * Opens a tree node's directory on disk by walking names down from the top's path. EntryName gives
 * each node's own name, OpenByNames opens each directory relative to the one above and keeps only
 * the newest descriptor, and OpenEntryParent turns a failed walk into a "VERB PATH: reason" text.
 */
#include "remove/open_by_names.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tarvex::node {

std::optional<std::string_view> EntryName(const Tree& tree, NodeId id) {
  std::string_view name = tree.Name(id);
  // A whole-path name must extend its parent's path plus "/": parent "/t/a" and name "/t/a/b" give
  // "b".
  if (tree.HoldsWholePath(id)) {
    const NodeId parent = tree.Parent(id);
    if (parent == kNoNode) return std::nullopt;
    const std::string above = tree.Path(parent);
    if (name.size() <= above.size() + 1 || name.substr(0, above.size()) != above ||
        name[above.size()] != '/') {
      return std::nullopt;
    }
    name.remove_prefix(above.size() + 1);
  }
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  return name;
}

OpenedDir OpenByNames(const Tree& tree, NodeId dir) {
  std::vector<NodeId> chain;  // from `dir` up to the top
  for (NodeId n = dir; n != kNoNode; n = tree.Parent(n)) chain.push_back(n);
  // The walk did not end at node 0, so `dir` is not below the top and gets error 0.
  if (chain.back() != 0) return {-1, dir, 0};
  OpenedDir out;
  out.fd = open(tree.Path(0).c_str(), kOpenDirFlags);
  NodeId at = 0;
  std::string name;
  // `rbegin() + 1` skips node 0, which was opened by path above.
  for (auto it = chain.rbegin() + 1; out.fd >= 0 && it != chain.rend(); ++it) {
    at = *it;
    const std::optional<std::string_view> found = EntryName(tree, at);
    if (!found) {
      close(out.fd);
      return {-1, at, 0};
    }
    name.assign(*found);
    const int next = openat(out.fd, name.c_str(), kOpenDirFlags);
    // close may change errno, so openat's errno is put back for the failure report.
    const int err = errno;
    close(out.fd);
    out.fd = next;
    errno = err;
  }
  if (out.fd < 0) {
    // `at` is still 0 when the top's own path failed to open.
    out.failed = at;
    out.error = errno;
  }
  return out;
}

int OpenEntryParent(const Tree& tree, NodeId entry, std::string_view verb, std::string* failure) {
  const NodeId parent = tree.Parent(entry);
  // The top has no parent, so it is reported as not found from the top.
  const OpenedDir base = parent == kNoNode ? OpenedDir{-1, entry, 0} : OpenByNames(tree, parent);
  if (base.fd >= 0) return base.fd;
  *failure = std::string(verb) + " " + tree.Path(entry) + ": ";
  if (base.error == 0) {
    *failure += "not found from the top of the tree";
  } else {
    *failure += tree.Path(base.failed) + ": " +
                (base.error == ELOOP || base.error == ENOTDIR ? "no longer a directory: left alone"
                                                              : std::strerror(base.error));
  }
  return -1;
}

}  // namespace tarvex::node
