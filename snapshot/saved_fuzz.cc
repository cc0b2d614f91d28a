// libFuzzer target for everything that reads a snapshot: the reader of the
// gzip and plain forms and the JSON decoder, on the same input. Run it with
// scripts/fuzz-snapshot.
//
// Besides not crashing, it checks that a failed decode leaves the node as it
// was, and that whatever decodes writes out to text that decodes to the same
// tree again.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "node/arena.h"
#include "snapshot/gzip.h"
#include "snapshot/json_reader.h"
#include "tree/node.h"
#include "snapshot/snapshot_input.h"

namespace {

using namespace tarvex::node;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

std::string Text(const PathNode& n) {
  std::string s;
  Check(n.MarshalJSON(&s).ok(), "marshal");
  return s;
}

void Decode(std::string_view text) {
  NodeRef node = NewPathNode("before");
  NodeBuilder::SetFigures(node.get(), NodeDir, 7, 2);
  NodeRef child = NewPathNode("before/x");
  node->linkChild(child);
  const std::string before = Text(*node);
  if (!node->UnmarshalJSON(text).ok()) {
    Check(Text(*node) == before, "a failed decode changed the node");
    Check(child->GetParent() == node.get(), "a failed decode detached a child");
    return;
  }
  for (const PathNode* c : node->Children()) Check(c->GetParent() == node.get(), "parent link");
  // What was read writes out to text that reads back to the same tree
  // (after one more round, as bytes that were not valid UTF-8 come back as
  // U+FFFD).
  const std::string once = Text(*node);
  NodeRef again = NewPathNode("");
  Check(again->UnmarshalJSON(once).ok(), "re-reading written text");
  const std::string twice = Text(*again);
  NodeRef third = NewPathNode("");
  Check(third->UnmarshalJSON(twice).ok(), "re-reading written text twice");
  Check(Text(*third) == twice, "text not stable");
}

// Reads `bytes` as a snapshot stream of the given form.
tarvex::Status ReadBytes(std::string_view bytes, SnapshotForm form, PaddedText* text) {
  int fd = memfd_create("snapshot", MFD_CLOEXEC);
  Check(fd >= 0, "memfd_create");
  Check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
  Check(lseek(fd, 0, SEEK_SET) == 0, "lseek");
  tarvex::Status st = ReadSnapshotStream(fd, "input", form, text);
  close(fd);
  return st;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Decode(input);
  // What the reader makes of the input as plain text decodes as the input
  // itself does, white space aside.
  PaddedText plain;
  Check(ReadBytes(input, SnapshotForm::kPlain, &plain).ok(), "reading plain text");
  NodeRef direct = NewPathNode("");
  NodeRef dropped = NewPathNode("");
  const bool direct_ok = direct->UnmarshalJSON(input).ok();
  Check(direct_ok == dropped->UnmarshalJSON(plain.view()).ok(), "dropping white space changed the verdict");
  if (direct_ok) Check(Text(*direct) == Text(*dropped), "dropping white space changed the tree");
  PaddedText text;
  if (ReadBytes(input, SnapshotForm::kGzip, &text).ok()) {
    Decode(text.view());
    PaddedText gz;
    GzipCompress(text.view(), &gz);
    PaddedText back;
    Check(ReadBytes(gz.view(), SnapshotForm::kGzip, &back).ok(), "re-reading own gzip");
    Check(back.view() == text.view(), "gzip round trip");
  }
  return 0;
}
