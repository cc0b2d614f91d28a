// Reading the JSON text of a tree back into nodes.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "node/error.h"
#include "node/node.h"

namespace tarvex::node {

// The deepest tree the reader accepts, in levels below the top node. Each
// level takes two levels of JSON nesting (the node object and its
// "children" object), so the JSON may nest 2 * kMaxTreeDepth + 1 deep.
inline constexpr size_t kMaxTreeDepth = 10000;

// The longest text the reader takes (the JSON parser's own limit, less the
// spare bytes it reads past the end).
inline constexpr size_t kMaxJSONText = 0xFFFFFFFFu - 64;

// A text buffer followed by spare bytes that the parser may read past the
// text's end, so that a file can be read or decompressed straight into it.
class PaddedText {
 public:
  static constexpr size_t kPadding = 64;

  // Sets the size to `n` bytes, keeping the first min(n, size()) bytes.
  // Throws std::bad_alloc when memory runs out.
  void Resize(size_t n);
  char* data() { return buf_.get(); }
  const char* data() const { return buf_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  std::string_view view() const { return {buf_.get(), size_}; }

 private:
  std::unique_ptr<char[]> buf_;
  size_t size_ = 0;
  size_t capacity_ = 0;  // bytes usable for text, padding not included
};

// Decodes the one node object in `text` into a new tree of nodes that live in
// an arena of their own, and returns its top node in `*top`. Nothing is
// built unless the whole text is valid JSON. Parent links of the new nodes
// are left null. Never throws; running out of memory is an error.
Error ReadNodeJSON(const PaddedText& text, NodeRef* top);

}  // namespace tarvex::node
