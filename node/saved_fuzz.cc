// libFuzzer target for everything that reads a snapshot: the gzip reader and
// the JSON decoder, on the same input. Run it with scripts/fuzz-snapshot.
//
// Besides not crashing, it checks that a failed decode leaves the node as it
// was, and that whatever decodes writes out to text that decodes to the same
// tree again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "node/arena.h"
#include "node/gzip.h"
#include "node/json_reader.h"
#include "node/node.h"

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
  Check(!n.MarshalJSON(&s), "marshal");
  return s;
}

void Decode(std::string_view text) {
  NodeRef node = NewPathNode("before");
  NodeBuilder::SetFigures(node.get(), NodeDir, 7, 2);
  NodeRef child = NewPathNode("before/x");
  node->linkChild(child);
  const std::string before = Text(*node);
  if (node->UnmarshalJSON(text)) {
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
  Check(!again->UnmarshalJSON(once), "re-reading written text");
  const std::string twice = Text(*again);
  NodeRef third = NewPathNode("");
  Check(!third->UnmarshalJSON(twice), "re-reading written text twice");
  Check(Text(*third) == twice, "text not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Decode(input);
  PaddedText text;
  if (!GzipDecompress(input, &text)) {
    Decode(text.view());
    PaddedText gz;
    GzipCompress(text.view(), &gz);
    PaddedText back;
    Check(!GzipDecompress(gz.view(), &back), "re-reading own gzip");
    Check(back.view() == text.view(), "gzip round trip");
  }
  return 0;
}
