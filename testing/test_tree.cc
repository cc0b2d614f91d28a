/*
 * Fixtures over real directories for tests. TempDir makes a directory and removes it with its
 * whole tree; TmpfsDir, InTempWorkDir and InTimeZone each hold a TempDir or a saved setting while
 * they live and put things back when destroyed. The free functions read disk state (listings,
 * sizes, times, du) and scanned-tree state (Describe, NodesBelow, DiskUsages, Mtimes) into maps
 * keyed by path, so a test can compare the two maps directly.
 */
#include "testing/test_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "snapshot/gzip.h"

namespace tarvex::node {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "tarvex-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer is passed.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

namespace {

// Removes everything inside the open directory `fd`, working relative to
// one descriptor at a time so that trees deeper than the path limit go too.
void RemoveContents(int fd) {
  // For a/b/f: rmdir of a fails, so it descends into a (depth 1), then into b (depth 2), unlinks
  // f, climbs back to a, where rmdir of b now succeeds, then climbs to the top, where rmdir of a
  // succeeds. At depth 0 with nothing left to descend into, next is -1 and the loop ends.
  int cur = dup(fd);
  int depth = 0;
  while (cur >= 0) {
    std::vector<std::string> names;
    // closedir closes the descriptor fdopendir took over, so it gets a duplicate and `cur` stays
    // open.
    if (DIR* dir = fdopendir(dup(cur))) {
      while (struct dirent* e = readdir(dir)) names.emplace_back(e->d_name);
      closedir(dir);
    }
    std::string descend;
    for (const std::string& name : names) {
      if (name == "." || name == "..") continue;
      struct stat st;
      if (fstatat(cur, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISDIR(st.st_mode)) {
        unlinkat(cur, name.c_str(), 0);
        continue;
      }
      // Made searchable first, so that a directory a test locked can still be opened if it has to
      // be descended into.
      fchmodat(cur, name.c_str(), 0700, 0);
      // rmdir succeeds only on an empty directory; a failure means it still holds entries, so the
      // loop enters it and lists this directory again after climbing back.
      if (unlinkat(cur, name.c_str(), AT_REMOVEDIR) != 0) {
        descend = name;
        break;
      }
    }
    int next = -1;
    if (!descend.empty()) {
      next = openat(cur, descend.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (next >= 0) ++depth;
    } else if (depth > 0) {
      // This directory is empty now: back up and let the parent remove it.
      next = openat(cur, "..", O_RDONLY | O_DIRECTORY);
      --depth;
    }
    close(cur);
    cur = next;
  }
}

}  // namespace

TempDir::~TempDir() {
  // Gives the top directory its permissions back, so it can be opened even if a test took them
  // away.
  chmod(path_.c_str(), 0700);
  int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    RemoveContents(fd);
    close(fd);
  }
  rmdir(path_.c_str());
}

TmpfsDir::TmpfsDir() {
  // Without the privilege to mount, mount returns nonzero and mounted_ stays false.
  mounted_ = mount("tarvex-test", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m") == 0;
}

TmpfsDir::~TmpfsDir() {
  // MNT_DETACH unmounts even while something inside is still open; dir_ is destroyed after this
  // body and then removes the mount point it uncovers.
  if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
}

// dir_ is declared before old_, so the directory exists first; old_ records the working directory
// before it is changed.
InTempWorkDir::InTempWorkDir() : old_(fs::current_path().string()) {
  fs::current_path(dir_.path());
}

InTempWorkDir::~InTempWorkDir() {
  std::error_code ignored;  // nothing sensible to do: the test is over
  // dir_ is destroyed after this body, so the directory is removed only once it is no longer the
  // working directory.
  fs::current_path(old_, ignored);
}

void SetModified(const std::string& path, int64_t seconds) {
  // The first entry sets the access time and the second the modification time, both with zero
  // nanoseconds.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot set the time of " + path);
  }
}

InTimeZone::InTimeZone(const char* tz) {
  if (const char* old = std::getenv("TZ")) old_ = old;
  setenv("TZ", tz, 1);
  // tzset makes the C library read TZ again, so later conversions to local time use the new zone.
  tzset();
}

InTimeZone::~InTimeZone() {
  if (old_) {
    setenv("TZ", old_->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

void TempDir::File(const std::string& rel, int64_t size) {
  fs::path p = fs::path(path_) / rel;
  fs::create_directories(p.parent_path());
  // O_TRUNC empties an existing file first, so ftruncate then only adds a hole without data
  // blocks: File("a/b", 4096) gives a 4096-byte sparse file.
  int fd = open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0 || ftruncate(fd, size) != 0) throw std::runtime_error("cannot create " + p.string());
  close(fd);
}

void TempDir::Dir(const std::string& rel) { fs::create_directories(fs::path(path_) / rel); }

void TempDir::Symlink(const std::string& target, const std::string& rel) {
  fs::create_symlink(target, fs::path(path_) / rel);
}

void TempDir::Fifo(const std::string& rel) {
  if (mkfifo((fs::path(path_) / rel).c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
}

void TempDir::Chain(int levels, const std::string& file, int64_t size) {
  int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    // Each level is made and opened relative to the one above, so no path given to the kernel is
    // longer than "d". A failed step sets fd to -1, which ends the loop and leads to the throw.
    int next = mkdirat(fd, "d", 0755) == 0 ? openat(fd, "d", O_RDONLY | O_DIRECTORY) : -1;
    close(fd);
    fd = next;
  }
  int f = fd >= 0 ? openat(fd, file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644) : -1;
  // Real bytes rather than a hole, so the bottom file takes disk space.
  const std::string data(static_cast<size_t>(size), 'x');
  bool ok = f >= 0 && write(f, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  if (f >= 0) close(f);
  if (fd >= 0) close(fd);
  if (!ok) throw std::runtime_error("cannot make a chain of " + std::to_string(levels));
}

int64_t TempDir::StatSize(const std::string& rel) const {
  struct stat st;
  std::string p = rel.empty() ? path_ : path_ + "/" + rel;
  // lstat measures a symbolic link itself, not its target; an empty `rel` measures the top
  // directory.
  if (lstat(p.c_str(), &st) != 0) throw std::runtime_error("lstat " + p);
  return st.st_size;
}

std::string RunAsNobody(const std::function<std::string()>& body) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    close(out[0]);
    // The group is changed first, because once setuid gives up root the process may no longer
    // change its group. A caller that is not root runs `body` unchanged.
    std::string said = geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)
                           ? "could not drop privileges"
                           : body();
    for (size_t done = 0; done < said.size();) {
      ssize_t n = write(out[1], said.data() + done, said.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(out[1]);
  // End of file comes once the child exits and its write end is closed.
  std::string said = ReadAll(out[0]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) said += "(the child died)";
  return said;
}

// tree_ is declared before root_, so it exists when NewPathNode puts the root into it.
Scanned::Scanned(const std::string& dir) : dir_(dir), root_(NewPathNode(tree_, dir)) {
  if (!root_.FastChanIterScanNode(2).ok()) throw std::runtime_error("cannot scan " + dir);
}

NodeId Scanned::Find(const std::string& rel) const {
  PathNode n = root_;
  std::string path = dir_;
  // GetChild is given the full path: "a/b" looks up dir + "/a" and then dir + "/a/b". An empty
  // `rel` gives the root, and the loop stops early on a missing node.
  for (size_t start = 0; n && start < rel.size();) {
    const size_t end = std::min(rel.find('/', start), rel.size());
    path += "/" + rel.substr(start, end - start);
    n = n.GetChild(path);
    start = end + 1;
  }
  if (!n) throw std::runtime_error("no node " + rel);
  return n.id();
}

std::map<std::string, std::string> Describe(PathNode node) {
  std::map<std::string, std::string> out;
  // Each entry also notes a parent link that does not lead to the node
  // holding it.
  std::vector<std::pair<PathNode, PathNode>> todo = {{node, node.GetParent()}};
  while (!todo.empty()) {
    auto [n, holder] = todo.back();
    todo.pop_back();
    std::string& line = out[n.GetPath()];
    line = std::to_string(n.GetType()) + " " + std::to_string(n.GetSize()) + " " +
           std::to_string(n.GetCount());
    // The root's holder is its own parent, so only nodes below it can be flagged.
    if (n.GetParent() != holder) line += " bad-parent";
    for (PathNode c = n.FirstChild(); c; c = c.NextSibling()) todo.emplace_back(c, n);
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ReadAll(int fd) {
  std::string s;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  return s;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Gzip(const std::string& text) {
  PaddedText out;
  GzipCompress(text, &out);
  return std::string(out.view());
}

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

int64_t Du(const std::string& path) {
  std::string cmd = "du -s -B1 '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  long long bytes = -1;
  // -1 when popen fails or du's output does not start with a number.
  if (p == nullptr || std::fscanf(p, "%lld", &bytes) != 1) bytes = -1;
  if (p != nullptr) pclose(p);
  return bytes;
}

namespace {

// The pointer to a member function lets DiskUsages and Mtimes share one traversal.
std::map<std::string, int64_t> EveryNode(PathNode node, int64_t (PathNode::*figure)() const) {
  std::map<std::string, int64_t> out;
  std::vector<PathNode> todo = {node};
  while (!todo.empty()) {
    PathNode n = todo.back();
    todo.pop_back();
    out[n.GetPath()] = (n.*figure)();
    for (PathNode c = n.FirstChild(); c; c = c.NextSibling()) todo.push_back(c);
  }
  return out;
}

}  // namespace

std::map<std::string, int64_t> DiskUsages(PathNode node) {
  return EveryNode(node, &PathNode::GetDiskUsage);
}

std::map<std::string, int64_t> Mtimes(PathNode node) { return EveryNode(node, &PathNode::GetMtime); }

std::map<std::string, int64_t> NewestMtimesOnDisk(const std::string& dir) {
  std::map<std::string, int64_t> out;
  auto own = [](const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path);
    return static_cast<int64_t>(st.st_mtim.tv_sec);
  };
  out[dir] = own(dir);
  // The iterator does not follow symbolic links by default and lists each directory before its
  // contents, so out.at always finds the directories above.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    const std::string path = e.path().string();
    const int64_t t = own(path);
    out[path] = t;
    // A directory comes before what it holds: each entry raises every
    // directory above it, up to `dir`, once they are all in.
    for (std::string up = path; up.size() > dir.size();) {
      // With dir "/t" and path "/t/a/b", this raises "/t/a" and then "/t", and stops once `up` is
      // no longer than `dir`.
      up = up.substr(0, up.rfind('/'));
      out.at(up) = std::max(out.at(up), t);
    }
  }
  return out;
}

std::map<std::string, std::string> ListDisk(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    std::string& line = out[e.path().lexically_relative(dir).string()];
    // The link test comes first, because is_directory follows links.
    if (e.is_symlink()) {
      line = "l -> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      line = "d";
    } else if (e.is_regular_file()) {
      line = "f " + std::to_string(e.file_size());
    } else {
      line = "o";
    }
  }
  return out;
}

std::map<std::string, std::string> NodesBelow(const Tree& tree, NodeId from) {
  std::map<std::string, std::string> out;
  // The walk starts from an empty path, so every key begins with "/", as in "/a/b".
  std::vector<std::pair<NodeId, std::string>> todo = {{from, ""}};
  while (!todo.empty()) {
    auto [n, path] = todo.back();
    todo.pop_back();
    for (NodeId c = tree.FirstChild(n); c != kNoNode; c = tree.NextSibling(c)) {
      const std::string p = path + "/" + std::string(tree.Name(c));
      std::string& line = out[p];
      // A path met a second time keeps its earlier text and gets the mark.
      if (!line.empty()) line += " twice";
      line += std::to_string(tree.Type(c)) + " " + std::to_string(tree.Size(c)) + " " +
              std::to_string(tree.Count(c));
      todo.emplace_back(c, p);
    }
  }
  return out;
}

}  // namespace tarvex::node
