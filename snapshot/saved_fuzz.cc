// libFuzzer target for everything that reads a snapshot: the reader of the
// gzip and plain forms, the JSON decoder and the reader of ncdu's export
// format, on the same input. Run it with
// scripts/fuzz-snapshot. Every build also links it with a small driver
// that runs it over the inputs named on its command line, so that it keeps
// compiling and its seeds keep passing without clang.
//
// Besides not crashing, it checks that a failed decode leaves the node as it
// was, and that whatever decodes writes out to text that decodes to the same
// tree again; the same of the reader of ncdu's export format.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "snapshot/gzip.h"
#include "snapshot/json_reader.h"
#include "snapshot/ncdu_reader.h"
#include "snapshot/ncdu_writer.h"
#include "tree/node.h"
#include "snapshot/snapshot_input.h"
#include "testing/test_tree.h"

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

// Reads `text` as an ncdu export handed over in pieces of `piece` bytes;
// the error's text, empty when it read.
std::string ReadNcdu(std::string_view text, size_t piece, Tree* tree, PathNode* out) {
  NcduReader reader(tree);
  for (size_t at = 0; at < text.size(); at += piece) {
    tarvex::Status st = reader.Feed(text.substr(at, piece));
    if (!st.ok()) return st.Text();
  }
  NodeId top = kNoNode;
  tarvex::Status st = reader.Finish(&top);
  if (!st.ok()) return st.Text();
  *out = PathNode(tree, top);
  return "";
}

bool AnyAtLimit(PathNode n) {
  if (AtLimit(n.GetSize()) || AtLimit(n.GetCount()) || AtLimit(n.GetDiskUsage())) return true;
  for (PathNode c = n.FirstChild(); c; c = c.NextSibling()) {
    if (AnyAtLimit(c)) return true;
  }
  return false;
}

// The ncdu export reader: the same verdict and tree however the text is
// cut into pieces; nothing it takes is negative or holds a NUL; and what it
// read, written out again, reads back to the same tree.
void DecodeNcdu(std::string_view input) {
  Tree whole_tree, cut_tree;
  PathNode whole, cut;
  const std::string verdict = ReadNcdu(input, input.size() + 1, &whole_tree, &whole);
  Check(verdict == ReadNcdu(input, 7, &cut_tree, &cut), "pieces changed the verdict");
  if (!verdict.empty()) return;
  Check(Text(whole) == Text(cut), "pieces changed the tree");
  std::vector<PathNode> todo = {whole};
  while (!todo.empty()) {
    PathNode n = todo.back();
    todo.pop_back();
    Check(n.GetSize() >= 0 && n.GetCount() >= 1 && n.GetDiskUsage() >= 0, "a negative figure was taken");
    Check(n.GetPath().find('\0') == std::string::npos, "a NUL in a path was taken");
    for (PathNode c = n.FirstChild(); c; c = c.NextSibling()) todo.push_back(c);
  }
  if (AnyAtLimit(whole)) return;  // a sum held at the limit has lost its parts
  std::string exported;
  Check(WriteNcduExport(whole_tree, whole.id(), NcduExportInfo(), [&](std::string_view p) {
          exported.append(p);
          return tarvex::Status();
        }).ok(),
        "export");
  Tree back_tree;
  PathNode back;
  Check(ReadNcdu(exported, exported.size() + 1, &back_tree, &back).empty(), "re-reading the export");
  Check(Text(back) == Text(whole), "export round trip");
  Check(DiskUsages(back) == DiskUsages(whole), "export round trip of disk usage");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Decode(input);
  DecodeNcdu(input);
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
