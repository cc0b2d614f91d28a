// Temporary directory trees for tests, and a listing of a tree in memory to
// compare with.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "tree/node.h"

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
  // A chain of `levels` nested directories named "d" with a file `file` of
  // `size` bytes of data (so with disk usage) at the bottom, made relative
  // to one directory at a time so that it can reach far past the system's
  // path limit.
  void Chain(int levels, const std::string& file, int64_t size);
  // Own status length of the directory or entry at `rel`.
  int64_t StatSize(const std::string& rel) const;

 private:
  std::string path_;
};

// A tmpfs mounted on a fresh TempDir while it lives: a file system that
// takes sparse files of any length up to 2^63 - 1 bytes, which most others
// refuse, and that goes at once however deep its tree. Mounting needs
// privileges: `mounted()` is false where it was refused, and the directory
// is then an ordinary TempDir.
class TmpfsDir {
 public:
  TmpfsDir();
  ~TmpfsDir();
  TmpfsDir(const TmpfsDir&) = delete;
  TmpfsDir& operator=(const TmpfsDir&) = delete;
  bool mounted() const { return mounted_; }
  TempDir& dir() { return dir_; }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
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

// Local time is that of the zone `tz` (a POSIX TZ text such as "UTC0")
// while it lives; the zone before is restored at the end.
class InTimeZone {
 public:
  explicit InTimeZone(const char* tz);
  ~InTimeZone();
  InTimeZone(const InTimeZone&) = delete;
  InTimeZone& operator=(const InTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// Runs `body` in a child process that has given up root's privileges (CI
// runs as root, who may read everything) and returns the text it returned,
// or why it could not run.
std::string RunAsNobody(const std::function<std::string()>& body);

// A tree scanned from a directory on two tasks, and its nodes by path
// relative to that directory.
class Scanned {
 public:
  explicit Scanned(const std::string& dir);
  // Throws when there is no such node.
  NodeId Find(const std::string& rel) const;
  const Tree& tree() const { return tree_; }

 private:
  std::string dir_;
  Tree tree_;
  PathNode root_;
};

// Every node below and including `node`, by path, as "kind size count".
std::map<std::string, std::string> Describe(PathNode node);
// Every node below and including `node`, by path, with its disk usage.
std::map<std::string, int64_t> DiskUsages(PathNode node);
// The same with its newest modification time (PathNode::GetMtime).
std::map<std::string, int64_t> Mtimes(PathNode node);
// What Mtimes of a scan of `dir` must give, from the disk: for `dir` and
// every entry below it (not following symbolic links), by full path, the
// newest modification time of the entry and of everything below it.
std::map<std::string, int64_t> NewestMtimesOnDisk(const std::string& dir);

// Every entry below `dir` on disk, not following symbolic links, by path
// relative to `dir`, as "d" (directory), "f" (regular file), "l -> target"
// (symbolic link) or "o" (anything else), with the length of a file.
std::map<std::string, std::string> ListDisk(const std::string& dir);

// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Everything that can still be read from `fd`, up to its end.
std::string ReadAll(int fd);
// Makes the file at `path` hold exactly `bytes`.
void WriteFile(const std::string& path, const std::string& bytes);
// `text` as one gzip member, as the program compresses snapshots.
std::string Gzip(const std::string& text);
// Sets the modification (and access) time of the file at `path` to
// `seconds` since the epoch.
void SetModified(const std::string& path, int64_t seconds);
// The names in the directory `dir`, "." and ".." left out; throws when it
// cannot be listed, so that a missing directory never passes for an empty
// one.
std::set<std::string> Entries(const std::string& dir);

// `du -s -B1 PATH`: the disk space below PATH, each file counted once; -1
// when du fails.
int64_t Du(const std::string& path);

// Every node below `from`, by its names joined with "/", as "kind size
// count"; a path met twice is marked "twice".
std::map<std::string, std::string> NodesBelow(const Tree& tree, NodeId from);

}  // namespace tarvex::node
