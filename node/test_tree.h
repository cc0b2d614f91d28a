// Temporary directory trees for tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "node/node.h"

namespace tarvex::node {

// A fresh directory under $TMPDIR, removed with everything below it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Creates a file of `size` bytes (sparse) at `rel`, parents included.
  void File(const std::string& rel, int64_t size);
  void Dir(const std::string& rel);
  void Symlink(const std::string& target, const std::string& rel);
  void Fifo(const std::string& rel);
  // Own status length of the directory or entry at `rel`.
  int64_t StatSize(const std::string& rel) const;

 private:
  std::string path_;
};

// A fresh TempDir as the working directory while it lives, so that the files
// a test writes by name alone (snapshots) land there; the working directory
// before is restored at the end.
class InTempWorkDir {
 public:
  InTempWorkDir();
  ~InTempWorkDir();
  InTempWorkDir(const InTempWorkDir&) = delete;
  InTempWorkDir& operator=(const InTempWorkDir&) = delete;
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string old_;
};

// Every node below and including `node`, by path, as "kind size count".
std::map<std::string, std::string> Describe(PathNode node);
// Every node below and including `node`, by path, with its disk usage.
std::map<std::string, int64_t> DiskUsages(PathNode node);

// Every entry below `dir` on disk, not following symbolic links, by path
// relative to `dir`, as "d" (directory), "f" (regular file), "l -> target"
// (symbolic link) or "o" (anything else), with the length of a file.
std::map<std::string, std::string> ListDisk(const std::string& dir);

}  // namespace tarvex::node
