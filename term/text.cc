/*
 * Turns UTF-8 into drawable grapheme clusters with ICU and measures, wraps and shortens text from
 * them. A thread-local Segmenter holds the break iterators and, after Load, the sanitised UTF-16
 * text with a map from each unit back to its source byte; Boundaries must follow Load, and the
 * next Load in the same thread replaces what earlier callers read. AppendGraphemes uses character
 * boundaries, LineBreakOpportunities line boundaries, and WrapText matches the two within each
 * paragraph between line feeds.
 */
#include "term/text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "utils/utf8.h"

namespace tarvex::term {
namespace {

constexpr char32_t kReplacement = utf8::kReplacement;
constexpr char32_t kDottedCircle = 0x25CC;

// True for the empty string too, so empty input takes the fast paths and yields no graphemes and
// width 0.
bool IsPrintableAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
}

// What is drawn for one decoded code point; `c` is negative for a byte
// sequence that is not UTF-8.
char32_t Sanitize(int32_t c) {
  if (c < 0) return kReplacement;
  if (c < 0x20) return 0x2400 + static_cast<char32_t>(c);  // Control Pictures
  if (c == 0x7F) return 0x2421;                             // SYMBOL FOR DELETE
  if (c < 0xA0 && c >= 0x80) return kReplacement;           // C1 controls
  int8_t type = u_charType(c);
  if (type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR || type == U_SURROGATE) {
    return kReplacement;
  }
  return static_cast<char32_t>(c);
}

bool IsMark(char32_t cp) {
  int8_t type = u_charType(static_cast<UChar32>(cp));
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
         type == U_COMBINING_SPACING_MARK;
}

// Holds the ICU break iterators of one thread (they are costly to create)
// and the sanitised UTF-16 form of the text being split.
class Segmenter {
 public:
  static Segmenter& ForThisThread() {
    thread_local Segmenter segmenter;
    return segmenter;
  }

  // Decodes `text` into units_, replacing what must not be drawn; offsets_
  // maps each UTF-16 index (and the end) to its byte offset in `text`.
  void Load(std::string_view text) {
    units_.clear();
    offsets_.clear();
    for (std::size_t i = 0; i < text.size();) {
      utf8::Decoded d = utf8::DecodeAt(text, i);
      char32_t cp = Sanitize(d.code_point);
      // One offset per UTF-16 unit: both units of a pair map to the code point's first byte, so
      // every boundary index reads off its byte offset; "a日" gives offsets 0, 1 and 4.
      offsets_.push_back(i);
      if (cp >= 0x10000) {
        units_.push_back(U16_LEAD(cp));
        offsets_.push_back(i);
        units_.push_back(U16_TRAIL(cp));
      } else {
        units_.push_back(static_cast<UChar>(cp));
      }
      i += d.length;
    }
    offsets_.push_back(text.size());
  }

  // Boundaries of the loaded text as UTF-16 indices, from 0 to the end,
  // found by `iter`; without ICU data every code point stands alone.
  void Boundaries(icu::BreakIterator* iter, std::vector<int32_t>& out) {
    out.clear();
    int32_t n = static_cast<int32_t>(units_.size());
    UErrorCode status = U_ZERO_ERROR;
    if (iter != nullptr) {
      UText* ut = utext_openUChars(nullptr, units_.data(), n, &status);
      if (U_SUCCESS(status)) iter->setText(ut, status);
      utext_close(ut);
    }
    if (iter == nullptr || U_FAILURE(status)) {
      // Used when there is no iterator or ICU failed; U16_FWD_1 steps over a surrogate pair as one
      // code point.
      for (int32_t i = 0; i < n;) {
        out.push_back(i);
        U16_FWD_1(units_.data(), i, n);
      }
      out.push_back(n);
      return;
    }
    for (int32_t b = iter->first(); b != icu::BreakIterator::DONE; b = iter->next()) {
      out.push_back(b);
    }
  }

  icu::BreakIterator* chars() { return chars_.get(); }
  icu::BreakIterator* lines() { return lines_.get(); }
  const std::vector<UChar>& units() const { return units_; }
  const std::vector<std::size_t>& offsets() const { return offsets_; }

 private:
  Segmenter() {
    UErrorCode status = U_ZERO_ERROR;
    chars_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // A failed iterator is dropped, which sends Boundaries to the one-code-point fallback.
    if (U_FAILURE(status)) chars_.reset();
    status = U_ZERO_ERROR;
    lines_.reset(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) lines_.reset();
  }

  std::unique_ptr<icu::BreakIterator> chars_;
  std::unique_ptr<icu::BreakIterator> lines_;
  std::vector<UChar> units_;
  std::vector<std::size_t> offsets_;
};

}  // namespace

int CodePointWidth(char32_t cp) {
  auto c = static_cast<UChar32>(cp);
  int8_t type = u_charType(c);
  // Checked in order: zero-width categories, then Hangul jamo that join, then East Asian width,
  // then emoji presentation, which catches characters of neutral width such as regional
  // indicators.
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
      type == U_COMBINING_SPACING_MARK || type == U_FORMAT_CHAR || type == U_CONTROL_CHAR) {
    return 0;
  }
  // Hangul vowel and trailing jamo join the syllable before them.
  int hst = u_getIntPropertyValue(c, UCHAR_HANGUL_SYLLABLE_TYPE);
  if (hst == U_HST_VOWEL_JAMO || hst == U_HST_TRAILING_JAMO) return 0;
  int eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
  if (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) return 2;
  return 1;
}

void AppendGraphemes(std::string_view text, std::vector<Grapheme>& out, int max_columns) {
  int columns = 0;
  // The limit is tested before each push, so the first cluster that takes the total past
  // max_columns is still appended: a limit of 3 over "abcdefgh" gives abcd.
  if (IsPrintableAscii(text)) {
    // Printable ASCII characters never join into clusters.
    for (std::size_t i = 0; i < text.size() && columns <= max_columns; ++i, ++columns) {
      out.push_back(Grapheme{std::string(1, text[i]), 1, i, 1});
    }
    return;
  }
  Segmenter& seg = Segmenter::ForThisThread();
  seg.Load(text);
  thread_local std::vector<int32_t> bounds;
  seg.Boundaries(seg.chars(), bounds);
  const std::vector<UChar>& units = seg.units();
  const std::vector<std::size_t>& offsets = seg.offsets();
  for (std::size_t b = 0; b + 1 < bounds.size() && columns <= max_columns; ++b) {
    int32_t start = bounds[b], end = bounds[b + 1];
    Grapheme g;
    // offset and length refer to the source bytes, while text is built below from the sanitised
    // units, so the two can differ.
    g.offset = offsets[static_cast<std::size_t>(start)];
    g.length = offsets[static_cast<std::size_t>(end)] - g.offset;
    UChar32 base;
    U16_GET(units.data(), 0, start, end, base);
    // The width comes from the cluster's first code point: e with a combining acute is 1, a flag
    // pair 2.
    g.width = CodePointWidth(static_cast<char32_t>(base));
    if (g.width == 0) {
      // Nothing may be drawn that takes no cell of its own.
      if (!IsMark(static_cast<char32_t>(base))) {
        // The cluster's own code points are dropped, so a lone right-to-left override or zero
        // width space draws as one U+FFFD.
        utf8::Append(kReplacement, &g.text);
        g.width = 1;
        columns += 1;
        out.push_back(std::move(g));
        continue;
      }
      // A lone mark is kept but set on a dotted circle so that it has a column of its own.
      utf8::Append(kDottedCircle, &g.text);
      g.width = 1;
    }
    for (int32_t i = start; i < end;) {
      UChar32 c;
      U16_NEXT(units.data(), i, end, c);
      utf8::Append(static_cast<char32_t>(c), &g.text);
    }
    columns += g.width;
    out.push_back(std::move(g));
  }
}

std::vector<Grapheme> Graphemes(std::string_view text) {
  std::vector<Grapheme> out;
  AppendGraphemes(text, out);
  return out;
}

int DisplayWidth(std::string_view text) {
  if (IsPrintableAscii(text)) return static_cast<int>(text.size());
  thread_local std::vector<Grapheme> graphemes;
  graphemes.clear();
  AppendGraphemes(text, graphemes);
  int width = 0;
  for (const Grapheme& g : graphemes) width += g.width;
  return width;
}

std::vector<std::size_t> LineBreakOpportunities(std::string_view text) {
  Segmenter& seg = Segmenter::ForThisThread();
  seg.Load(text);
  std::vector<int32_t> bounds;
  seg.Boundaries(seg.lines(), bounds);
  std::vector<std::size_t> out;
  for (int32_t b : bounds) {
    std::size_t offset = seg.offsets()[static_cast<std::size_t>(b)];
    // Boundaries at 0 and at the end are not opportunities and are dropped; the rest stay
    // ascending, which the binary search in WrapParagraph needs.
    if (offset > 0 && offset < text.size()) out.push_back(offset);
  }
  return out;
}

namespace {

void WrapParagraph(std::string_view text, int width, std::vector<WrappedRow>& rows) {
  std::vector<Grapheme> clusters = Graphemes(text);
  std::vector<std::size_t> breaks = LineBreakOpportunities(text);
  std::size_t n = clusters.size();
  std::vector<bool> breakable(n, false);
  for (std::size_t k = 0; k < n; ++k) {
    breakable[k] = std::binary_search(breaks.begin(), breaks.end(), clusters[k].offset);
  }
  auto emit = [&](std::size_t from, std::size_t to, int w) {
    // Rows hold the source bytes between cluster offsets, not the drawn replacements.
    std::size_t begin = from < n ? clusters[from].offset : text.size();
    std::size_t end = to < n ? clusters[to].offset : text.size();
    rows.push_back(WrappedRow{std::string(text.substr(begin, end - begin)), w});
  };
  std::size_t start = 0;
  while (true) {
    int row_width = 0;
    std::size_t last_break = 0;  // 0: none in this row (a row never breaks before its start)
    std::size_t k = start;
    for (; k < n; ++k) {
      // Recorded before the width check, so a break right before the cluster that overflows still
      // counts.
      if (k > start && breakable[k]) last_break = k;
      // Never at k == start, so a row takes at least one cluster, even one wider than the width,
      // and start always advances.
      if (k > start && row_width + clusters[k].width > width) break;
      row_width += clusters[k].width;
    }
    if (k == n) {
      // Also emits one empty row for an empty paragraph.
      emit(start, n, row_width);
      return;
    }
    // For "aaa bbb ccc" at width 7 the scan stops at the second space, k = 7, with last_break = 4,
    // so the row is "aaa " of width 4.
    std::size_t end = last_break > start ? last_break : k;
    int kept = 0;
    for (std::size_t i = start; i < end; ++i) kept += clusters[i].width;
    emit(start, end, kept);
    start = end;
  }
}

}  // namespace

std::vector<WrappedRow> WrapText(std::string_view text, int width) {
  std::vector<WrappedRow> rows;
  while (true) {
    std::size_t lf = text.find('\n');
    // With npos substr takes the rest, so text without a line feed is one paragraph and a trailing
    // line feed leaves an empty last row.
    WrapParagraph(text.substr(0, lf), width, rows);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return rows;
}

namespace {
std::string Joined(const std::vector<Grapheme>& g) {
  std::string out;
  for (const Grapheme& c : g) out += c.text;
  return out;
}
}  // namespace

std::string Printable(std::string_view text) { return Joined(Graphemes(text)); }

std::string FitMiddle(std::string_view text, int columns) {
  std::vector<Grapheme> g = Graphemes(text);
  int total = 0;
  for (const Grapheme& c : g) total += c.width;
  if (total <= columns) return Joined(g);
  std::string out;
  // The text is wider than columns here, so zero or fewer columns give an empty result.
  if (columns <= 0) return out;
  // The ellipsis takes one column; the rest is shared, the end getting the
  // larger half since the last names of a path say the most.
  const int room = columns - 1;
  // For columns = 10: room 9, head 4 and tail 5.
  int head = room / 2, tail = room - head;
  size_t first_tail = g.size();
  // The tail is taken first, from the end, stopping at the first cluster that does not fit; a wide
  // cluster can leave it narrower than tail.
  for (int used = 0; first_tail > 0 && used + g[first_tail - 1].width <= tail; --first_tail) {
    used += g[first_tail - 1].width;
  }
  int used = 0;
  // Stops at first_tail, so head and tail never share a cluster and the result is at most columns
  // wide.
  for (size_t i = 0; i < first_tail && used + g[i].width <= head; ++i) {
    out += g[i].text;
    used += g[i].width;
  }
  out += "\u2026";
  for (size_t i = first_tail; i < g.size(); ++i) out += g[i].text;
  return out;
}

}  // namespace tarvex::term
