// WhitespaceDropper: takes the white space between the tokens out of a JSON
// text that arrives in pieces, so that padding never reaches memory. One per
// text; it keeps only a few bytes of state between pieces.
#pragma once

#include <cstddef>

namespace tarvex::node {

class WhitespaceDropper {
 public:
  // Copies the next `n` bytes of the text to `out`, less the white space
  // (space, tab, line feed, carriage return) that stands outside strings,
  // and returns how many bytes it wrote. `out` must have room for n + 1
  // bytes and must not overlap `in`.
  //
  // Strings are copied exactly. A run of white space between two bytes that
  // would join into one token without it (the digits of "1 2", the letters
  // of "tr ue") becomes a single space, so no text that is not valid JSON
  // turns into one that is.
  size_t Run(const char* in, size_t n, char* out);

 private:
  // One byte at a time: for pieces of text that the fast path leaves.
  size_t Slow(const char* in, size_t n, char* out);

  bool in_string_ = false;
  bool escaped_ = false;      // the last byte was a backslash inside a string
  bool dropped_ = false;      // white space was dropped since the last byte kept
  bool after_scalar_ = false; // the last byte kept ends a number or a literal
};

}  // namespace tarvex::node
