// UTF-8 for every package: decoding, encoding and counting, on ICU's
// U8_NEXT and U8_APPEND. Free functions over text that the caller owns.
#pragma once

#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// One step of decoding.
struct Decoded {
  int32_t code_point;  // negative where the bytes are not valid UTF-8
  std::size_t length;  // bytes taken, 1 to 4
};

// Decodes the character that starts at byte `pos` (less than text.size()).
// Bytes that are not valid UTF-8 (a stray continuation byte, an overlong
// form, a surrogate, a value above U+10FFFF, a sequence cut short) are taken
// as one maximal ill-formed subpart, as Unicode recommends: the lead byte with
// those of its continuation bytes that could still have begun a valid
// sequence. Callers that give each such byte its own replacement use
// `length`. Inline: the JSON writer calls it for every non-ASCII character.
inline Decoded DecodeAt(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data() + pos);
  // No sequence is longer than four bytes, so looking at four at most is
  // exact and keeps ICU's 32-bit indices safe on texts of any size.
  auto n = static_cast<int32_t>(std::min<std::size_t>(text.size() - pos, U8_MAX_LENGTH));
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(s, i, n, c);
  return Decoded{c, static_cast<std::size_t>(i)};
}

// Appends the UTF-8 form of `cp` to `*out`; U+FFFD for a value that is not a
// Unicode scalar value (a surrogate, or above U+10FFFF).
void Append(char32_t cp, std::string* out);
std::string Encode(char32_t cp);

// The number of code points in `text`, where each byte that is not part of
// valid UTF-8 counts as one, so any byte string has a defined length.
std::size_t CountCodePoints(std::string_view text);

// Whether all of `text` is valid UTF-8.
bool IsValid(std::string_view text);

}  // namespace tarvex::utf8
