#include "snapshot/json_whitespace.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvex::node {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// True for the bytes that a number or a literal (true, false, null) may
// hold: everything outside strings but the structural characters.
bool IsScalarByte(char c) {
  switch (c) {
    case '{': case '}': case '[': case ']': case ':': case ',': case '"':
      return false;
    default:
      return !IsSpace(c);
  }
}

}  // namespace

size_t WhitespaceDropper::Slow(const char* in, size_t n, char* out) {
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = in[i];
    if (in_string_) {
      out[k++] = c;
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      continue;
    }
    if (IsSpace(c)) {
      dropped_ = true;
      continue;
    }
    const bool scalar = IsScalarByte(c);
    if (dropped_ && after_scalar_ && scalar) out[k++] = ' ';
    dropped_ = false;
    after_scalar_ = scalar;
    out[k++] = c;
    if (c == '"') in_string_ = true;
  }
  return k;
}

size_t WhitespaceDropper::Run(const char* in, size_t n, char* out) {
  size_t i = 0, k = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time. A snapshot's compact text has white space only
  // inside strings (names with spaces), and padding is white space alone, so
  // nearly every block either keeps all its bytes or drops all of them.
  // Blocks with a backslash, or that mix kept and dropped bytes, go the slow
  // way.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(' '), lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r'), tab = _mm_set1_epi8('\t');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const unsigned escapes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)));
    if (escapes == 0 && !escaped_) {
      const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
      const unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, lf)),
                       _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, tab)))));
      // Bit j set when byte j lies inside a string (an opening quote counts
      // as inside, a closing one as outside): the running parity of quotes.
      unsigned inside = quotes;
      inside ^= inside << 1;
      inside ^= inside << 2;
      inside ^= inside << 4;
      inside ^= inside << 8;
      if (in_string_) inside = ~inside;
      const unsigned drop = spaces & ~inside & 0xFFFFu;
      if (drop == 0 && !(dropped_ && after_scalar_)) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), v);
        k += 16;
        // Outside a string the block's last byte is no white space (nothing
        // was dropped), so it is the last byte kept.
        in_string_ = (inside >> 15) & 1;
        after_scalar_ = !in_string_ && IsScalarByte(in[i + 15]);
        dropped_ = false;
        continue;
      }
      if (drop == 0xFFFFu) {  // padding
        dropped_ = true;
        continue;
      }
    }
    k += Slow(in + i, 16, out + k);
  }
#endif
  k += Slow(in + i, n - i, out + k);
  return k;
}

}  // namespace tarvex::node
