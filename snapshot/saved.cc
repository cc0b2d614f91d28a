// Snapshot files: a tree written as JSON, gzip-compressed or plain, and read
// back, both as a stream: neither direction holds the whole text.
//
// A save never harms the previous snapshot: the new file is written in full
// beside it under a fresh name, synced, closed and only then renamed over
// it (utils/output_file.h, which also writes into devices and pipes). A
// load is all or nothing: the text is decoded as it is read and
// decompressed, into new nodes beside the tree, which take the node's place
// only once the whole file has proved sound; on any failure they are
// dropped.
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "snapshot/gzip.h"
#include "snapshot/json_reader.h"
#include "snapshot/json_writer.h"
#include "snapshot/ncdu_reader.h"
#include "tree/node.h"
#include "snapshot/saved.h"
#include "snapshot/snapshot_input.h"
#include "utils/output_file.h"

namespace tarvex::node {

namespace {

// Decodes the text it is given into new nodes beside `target`: this
// program's own snapshot, or with `ncdu_too` ncdu's export when the text's
// first character other than white space opens an array.
class TreeText : public TextConsumer {
 public:
  explicit TreeText(PathNode target, bool ncdu_too = false)
      : target_(target), reader_(target.tree()), ncdu_(target.tree()), decided_(!ncdu_too) {}

  // A failure of the text is kept for Finish, and the rest is still read:
  // a damaged file is then reported as such (its checksum, its length)
  // rather than by the nonsense the damage made of the text.
  Status Append(const uint8_t* piece, size_t n) override {
    std::string_view text(reinterpret_cast<const char*>(piece), n);
    if (!decided_) {
      const size_t first = text.find_first_not_of(" \t\n\r");
      if (first == std::string_view::npos) {
        // White space tells nothing: both pass over it, counting its bytes.
        (void)reader_.Feed(text);
        ncdu_failure_ = ncdu_.Feed(text);
        return Status();
      }
      decided_ = true;
      if (text[first] == '[') format_ = SnapshotFormat::kNcdu;
    }
    if (format_ == SnapshotFormat::kTarvex) {
      (void)reader_.Feed(text);
    } else if (ncdu_failure_.ok()) {
      ncdu_failure_ = ncdu_.Feed(text);
    }
    return Status();
  }
  Status Finish() override {
    if (format_ == SnapshotFormat::kTarvex) return reader_.Finish(&top_);
    return ncdu_failure_.ok() ? ncdu_.Finish(&top_) : ncdu_failure_;
  }

  SnapshotFormat format() const { return format_; }

  // Runs `read`, which hands the text to this; when all went well, gives
  // `target` the new nodes' content. All or nothing: on failure whatever
  // was made is dropped and `target` is as it was.
  template <typename ReadFn>
  Status Load(ReadFn read) {
    Tree* tree = target_.tree();
    const Tree::Mark mark = tree->GetMark();
    Status st = read(static_cast<TextConsumer*>(this));
    if (!st.ok()) {
      tree->Rollback(mark);
      return st;
    }
    tree->ReplaceWith(target_.id(), top_);
    return Status();
  }

 private:
  PathNode target_;
  SnapshotReader reader_;
  NcduReader ncdu_;
  bool decided_;
  SnapshotFormat format_ = SnapshotFormat::kTarvex;
  Status ncdu_failure_;
  NodeId top_ = kNoNode;
};

Status Marshal(const Tree& tree, NodeId id, bool indent, std::string* out) {
  try {
    std::string text;
    Status st = WriteNodeJSON(tree, id, indent, [&](std::string_view piece) {
      text.append(piece);
      return Status();
    });
    if (!st.ok()) return st;
    *out = std::move(text);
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
  TreeText decoded(*this);
  return decoded.Load([&](TextConsumer* c) {
    Status st = c->Append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return st.ok() ? c->Finish() : st;
  });
}

Status WriteSnapshot(PathNode node, int64_t savedType, OutputFile* file) {
  const JSONPieces to_file = [file](std::string_view piece) { return file->Write(piece); };
  try {
    switch (savedType) {
      case StoreGzip: {
        GzipStream gz(to_file);
        Status st = WriteNodeJSON(*node.tree(), node.id(), /*indent=*/false,
                                  [&gz](std::string_view piece) { return gz.Write(piece); });
        return st.ok() ? gz.Finish() : st;
      }
      case StoreJSON:
      case StoreJSONIndent:
        return WriteNodeJSON(*node.tree(), node.id(), /*indent=*/savedType == StoreJSONIndent,
                             to_file);
      default:
        return Status();  // an encoding this program does not know: an empty file
    }
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
}

Status PathNode::ToJSON(const std::string& savedPath, int64_t savedType) const {
  // Written beside the old file, which a failure leaves as it was.
  OutputFile file;
  if (Status err = file.Open(savedPath); !err.ok()) return err;
  if (Status err = WriteSnapshot(*this, savedType, &file); !err.ok()) return err;
  return file.Commit();
}

Status PathNode::FromJSON(const std::string& savedPath, int64_t savedType) const {
  if (GetParent()) return Status::Error("PathNode.Parent should be nil");
  const SnapshotForm form = savedType == StoreGzip ? SnapshotForm::kGzip : SnapshotForm::kPlain;
  TreeText decoded(*this);
  return decoded.Load([&](TextConsumer* c) { return ReadSnapshotFile(savedPath, form, c); });
}

Status LoadSnapshot(PathNode top, const std::string& path, SnapshotFormat* format) {
  if (top.GetParent()) return Status::Error("PathNode.Parent should be nil");
  TreeText decoded(top, /*ncdu_too=*/true);
  Status st = decoded.Load([&](TextConsumer* c) {
    return path == "-" ? ReadSnapshotStream(STDIN_FILENO, "standard input", SnapshotForm::kEither, c)
                       : ReadSnapshotFile(path, SnapshotForm::kEither, c);
  });
  if (format != nullptr) *format = decoded.format();
  return st;
}

}  // namespace tarvex::node
