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

// `du -s -B1 PATH`: the disk space below PATH, each file counted once; -1
// when du fails.
int64_t Du(const std::string& path);

}  // namespace tarvex::node
