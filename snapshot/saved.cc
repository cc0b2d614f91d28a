// Snapshot files: a tree written as JSON, gzip-compressed or plain, and read
// back.
//
// A save never harms the previous snapshot: the new file is written in full
// beside it under a fresh name, synced, closed and only then renamed over
// it (utils/output_file.h, which also writes into devices and pipes). A load is all or nothing: the whole file is read, decompressed and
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
#include "utils/output_file.h"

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
  OutputFile file;
  if (Status err = file.Open(savedPath); !err.ok()) return err;
  if (Status err = file.Write(data.view()); !err.ok()) return err;
  return file.Commit();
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
