#include "tree/node.h"

#include <sys/stat.h>

namespace tarvex::node {

size_t PathNode::ChildCount() const {
  size_t n = 0;
  for (PathNode c = FirstChild(); c; c = c.NextSibling()) ++n;
  return n;
}

PathNode PathNode::GetChild(std::string_view path) const {
  // A child's path is this node's path, "/" and its name, unless it holds
  // its path whole: compare names, not paths made anew for every child.
  std::string own = GetPath();
  bool below = path.size() > own.size() && path[own.size()] == '/' &&
               path.substr(0, own.size()) == own;
  std::string_view name = below ? path.substr(own.size() + 1) : std::string_view();
  for (PathNode c = FirstChild(); c; c = c.NextSibling()) {
    bool whole = tree_->HoldsWholePath(c.id_);
    if (whole ? c.GetName() == path : below && c.GetName() == name) return c;
  }
  return {};
}

std::vector<PathNode> PathNode::GetChildren() const {
  std::vector<PathNode> out;
  for (PathNode c = FirstChild(); c; c = c.NextSibling()) out.push_back(c);
  return out;
}

bool IsDirectoryPath(const std::string& path) {
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

bool PathNode::VaildPath() const { return IsDirectoryPath(GetPath()); }

std::ostream& operator<<(std::ostream& os, const PathNode& node) {
  if (!node) return os << "(none)";
  return os << node.GetPath();
}

}  // namespace tarvex::node
