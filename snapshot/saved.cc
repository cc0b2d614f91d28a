// Snapshot files: a tree written as JSON, gzip-compressed or plain, and read
// back.
//
// A save never harms the previous snapshot: the new file is written in full
// beside it under a fresh name, synced, closed and only then renamed over
// it. A load is all or nothing: the whole file is read, decompressed and
// decoded into a tree of its own first, and only then moved into the node.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "snapshot/gzip.h"
#include "snapshot/json_reader.h"
#include "snapshot/json_writer.h"
#include "tree/node.h"
#include "snapshot/saved.h"
#include "snapshot/snapshot_input.h"

namespace tarvex::node {

namespace {

// Decodes `text` into new nodes beside `target` and, when all went well,
// gives `target` their content. All or nothing: on failure whatever was
// made is dropped and `target` is as it was.
Status Decode(PaddedText* text, PathNode target) {
  Tree* tree = target.tree();
  const Tree::Mark mark = tree->GetMark();
  NodeId top = kNoNode;
  Status st = ReadNodeJSON(text, tree, &top);
  if (!st.ok()) {
    tree->Rollback(mark);
    return st;
  }
  tree->ReplaceWith(target.id(), top);
  return Status();
}

// A name for a temporary file that no other process will guess.
std::string TemporaryName(const std::string& target) {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
  // splitmix64's finaliser spreads every input bit over the whole name.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  x ^= x >> 31;
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  char suffix[20];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(x));
  return dir + "." + base + ".tmp-" + suffix;
}

}  // namespace

// Replaces the file at `target` with one holding `data`. The data goes into
// a new file beside the target first (created exclusively and never through
// a symbolic link, with the mode a new file gets), which is written in full,
// synced and closed before it is renamed over the target. On any failure the
// temporary file goes and the target stays as it was.
Status ReplaceFile(const std::string& target, std::string_view data) {
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = TemporaryName(target);
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return Status::FromErrno("create " + target, errno);
  }
  if (fd < 0) return Status::FromErrno("create " + target, EEXIST);
  auto fail = [&](const char* op, int err) {
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    return Status::FromErrno(std::string(op) + " " + target, err);
  };
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write", errno);
    done += static_cast<size_t>(n);
  }
  // Without the sync a crash soon after the rename could leave an empty
  // file where the old snapshot was.
  if (fsync(fd) != 0) return fail("sync", errno);
  int rc = close(fd);
  fd = -1;
  if (rc != 0) return fail("close", errno);
  if (rename(tmp.c_str(), target.c_str()) != 0) return fail("rename", errno);
  return Status();
}

namespace {

Status Marshal(const Tree& tree, NodeId id, bool indent, std::string* out) {
  try {
    PaddedText text;
    WriteNodeJSON(tree, id, indent, &text);
    out->assign(text.view());
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
  return Status();
}

}  // namespace

Status PathNode::MarshalJSON(std::string* out) const { return Marshal(*tree_, id_, false, out); }

Status PathNode::MarshalJSONIndent(std::string* out) const {
  return Marshal(*tree_, id_, true, out);
}

Status PathNode::UnmarshalJSON(std::string_view text) const {
  PaddedText padded;
  try {
    padded.Resize(text.size());
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
  if (!text.empty()) std::memcpy(padded.data(), text.data(), text.size());
  return Decode(&padded, *this);
}

Status PathNode::ToJSON(const std::string& savedPath, int64_t savedType) const {
  // The whole file's content is made before the file system is touched, so
  // a failure here leaves everything as it was.
  PaddedText data;
  try {
    switch (savedType) {
      case StoreGzip: {
        PaddedText text;
        WriteNodeJSON(*tree_, id_, /*indent=*/false, &text);
        GzipCompress(text.view(), &data);
        break;
      }
      case StoreJSON:
      case StoreJSONIndent:
        WriteNodeJSON(*tree_, id_, /*indent=*/savedType == StoreJSONIndent, &data);
        break;
      default:
        break;  // an encoding this program does not know: an empty file
    }
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
  return ReplaceFile(savedPath, data.view());
}

Status PathNode::FromJSON(const std::string& savedPath, int64_t savedType) const {
  if (GetParent()) return Status::Error("PathNode.Parent should be nil");
  PaddedText text;
  const SnapshotForm form = savedType == StoreGzip ? SnapshotForm::kGzip : SnapshotForm::kPlain;
  if (Status err = ReadSnapshotFile(savedPath, form, &text); !err.ok()) return err;
  return Decode(&text, *this);
}

Status LoadSnapshot(PathNode top, const std::string& path) {
  if (top.GetParent()) return Status::Error("PathNode.Parent should be nil");
  PaddedText text;
  Status err = path == "-" ? ReadSnapshotStream(STDIN_FILENO, "standard input",
                                                SnapshotForm::kEither, &text)
                           : ReadSnapshotFile(path, SnapshotForm::kEither, &text);
  if (!err.ok()) return err;
  return Decode(&text, top);
}

}  // namespace tarvex::node
