/*
 * Encodes UTF-8 and checks or counts it, with each pass over the text built on the header's
 * DecodeAt.
 */
#include "utils/utf8.h"

namespace tarvex::utf8 {

void Append(char32_t cp, std::string* out) {
  // Replacing first means U8_APPEND only ever sees scalar values, so its error flag is never set.
  if (cp > 0x10FFFF || U_IS_SURROGATE(cp)) cp = kReplacement;
  uint8_t buf[U8_MAX_LENGTH];
  int32_t n = 0;
  [[maybe_unused]] UBool error = false;  // cannot happen: cp is a scalar value
  U8_APPEND(buf, n, U8_MAX_LENGTH, static_cast<UChar32>(cp), error);
  out->append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string Encode(char32_t cp) {
  std::string out;
  Append(cp, &out);
  return out;
}

std::size_t CountCodePoints(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = DecodeAt(text, i);
    // An ill-formed part adds its length, one per byte: "\xE0\x80\x80" counts as 3.
    count += d.code_point < 0 ? d.length : 1;
    i += d.length;
  }
  return count;
}

bool IsValid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = DecodeAt(text, i);
    if (d.code_point < 0) return false;
    i += d.length;
  }
  return true;
}

}  // namespace tarvex::utf8
