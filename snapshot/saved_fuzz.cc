// libFuzzer target for everything that reads a snapshot: the reader of the
// gzip and plain forms and the JSON decoder, on the same input. Run it with
// scripts/fuzz-snapshot. Every build also links it with a small driver
// that runs it over the inputs named on its command line, so that it keeps
// compiling and its seeds keep passing without clang.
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

// Reads `text` into a fresh node of a tree of its own; true when it decoded.
bool Fresh(Tree& tree, std::string_view text, PathNode* out) {
  *out = NewPathNode(tree, "");
  return out->UnmarshalJSON(text).ok();
}

void Decode(std::string_view text) {
  Tree tree;
  PathNode node = NewPathNode(tree, "before");
  tree.SetFigures(node.id(), NodeDir, 7, 2);
  PathNode child = NewPathNode(tree, "before/x");
  node.linkChild(child);
  const std::string before = Text(node);
  if (!node.UnmarshalJSON(text).ok()) {
    Check(Text(node) == before, "a failed decode changed the node");
    Check(child.GetParent() == node, "a failed decode detached a child");
    return;
  }
  for (PathNode c = node.FirstChild(); c; c = c.NextSibling()) {
    Check(c.GetParent() == node, "parent link");
    Check(c.GetSize() >= 0 && c.GetCount() >= 0, "a negative figure was taken");
    Check(c.GetPath().find('\0') == std::string::npos, "a NUL in a path was taken");
  }
  // What was read writes out to text that reads back to the same tree
  // (after one more round, as bytes that were not valid UTF-8 come back as
  // U+FFFD).
  const std::string once = Text(node);
  Tree t2, t3;
  PathNode again, third;
  Check(Fresh(t2, once, &again), "re-reading written text");
  const std::string twice = Text(again);
  Check(Fresh(t3, twice, &third), "re-reading written text twice");
  Check(Text(third) == twice, "text not stable");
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
  Tree direct_tree, dropped_tree;
  PathNode direct, dropped;
  const bool direct_ok = Fresh(direct_tree, input, &direct);
  Check(direct_ok == Fresh(dropped_tree, plain.view(), &dropped), "dropping white space changed the verdict");
  if (direct_ok) Check(Text(direct) == Text(dropped), "dropping white space changed the tree");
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
