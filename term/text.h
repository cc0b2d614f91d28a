// Measuring and splitting UTF-8 text for a character-cell terminal.
//
// Text from outside (file names above all) may hold control characters and
// bytes that are not UTF-8. Everything here turns those into visible,
// harmless graphemes, so a text split by these functions can be sent to a
// terminal as it is: it never moves the cursor or starts an escape sequence.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::term {

// One user-perceived character (grapheme cluster) as it is drawn.
struct Grapheme {
  std::string text;         // safe UTF-8 to draw; may differ from the source
  int width = 1;            // columns taken on screen: 1 or 2
  std::size_t offset = 0;   // where the cluster starts in the source, in bytes
  std::size_t length = 0;   // its length in the source, in bytes

  friend bool operator==(const Grapheme&, const Grapheme&) = default;
};

// Columns taken by one code point drawn alone: 2 for East Asian wide and
// fullwidth characters and for emoji shown as emoji by default, 0 for
// combining marks and format characters, 1 otherwise.
int CodePointWidth(char32_t cp);

// Appends the grapheme clusters of `text` to `out`, stopping after the first
// cluster that brings the total width past `max_columns` (so drawing a long
// text into a narrow space costs only what shows, and the caller can tell it
// was cut).
//
// Replacements: bytes that are not valid UTF-8 become U+FFFD, one for each
// ill-formed part as utf8::DecodeAt takes them; a C0 control character c
// becomes its picture U+2400+c (so "\n" shows as "␊");
// DEL becomes U+2421; C1 controls and line or paragraph separators become
// U+FFFD. A cluster that would take no column (a lone combining mark, a
// format character such as a bidirectional override) gets one: a mark is
// drawn on U+25CC (dotted circle), anything else as U+FFFD.
void AppendGraphemes(std::string_view text, std::vector<Grapheme>& out,
                     int max_columns = INT_MAX);
std::vector<Grapheme> Graphemes(std::string_view text);

// Columns that `text` takes when drawn.
int DisplayWidth(std::string_view text);

// Byte offsets inside `text` (greater than 0, less than its size) before
// which the Unicode line-breaking rules allow a line to break.
std::vector<std::size_t> LineBreakOpportunities(std::string_view text);

struct WrappedRow {
  std::string text;  // a piece of the source text
  int width = 0;     // its display width, trailing spaces included

  friend bool operator==(const WrappedRow&, const WrappedRow&) = default;
};

// Breaks `text` into rows of at most `width` columns: at every "\n" (which is
// dropped), and otherwise at the last break opportunity that keeps the row
// within the width, or between two clusters where a row has none. A cluster
// wider than the width gets a row of its own. The rest after the last "\n",
// even if empty, is the last row.
std::vector<WrappedRow> WrapText(std::string_view text, int width);

// `text` as it is drawn, with the replacements above: safe to write to a
// terminal.
std::string Printable(std::string_view text);

// `text` as it is drawn (with the replacements above), cut in the middle
// to at most `columns` columns when it is wider: its start, "…" and its
// end, so that both ends of a long path stay in view.
std::string FitMiddle(std::string_view text, int columns);

}  // namespace tarvex::term
