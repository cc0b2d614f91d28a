#include "term/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::term {
namespace {

std::string Joined(const std::vector<Grapheme>& gs) {
  std::string out;
  for (const Grapheme& g : gs) out += g.text;
  return out;
}

// True if `s` holds a C0 or C1 control character or DEL, i.e. something
// that could steer a terminal.
bool HasControl(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // C1 controls are U+0080..U+009F, encoded C2 80..C2 9F.
    if (b == 0xC2 && i + 1 < s.size()) {
      auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next < 0xA0) return true;
    }
  }
  return false;
}

TEST(TermText, CodePointWidths) {
  struct Case {
    char32_t cp;
    int width;
  } cases[] = {
      {U'a', 1},       {U' ', 1},       {U'\u65E5', 2} /* 日 */, {U'\uFF21', 2} /* fullwidth A */,
      {U'\uAC00', 2} /* 가 */,          {U'\U0001F4C1', 2} /* 📁 */, {U'\U0001F4C4', 2} /* 📄 */,
      {U'\u2753', 2} /* ❓ */,          {U'\u0301', 0} /* combining acute */,
      {U'\u20DD', 0} /* enclosing circle */, {U'\u200B', 0} /* zero width space */,
      {U'\u1160', 0} /* Hangul vowel jamo */, {U'\u2191', 1} /* ↑ */, {U'\u2588', 1} /* █ */,
      {U'\u2554', 1} /* ╔ */,
      // Widths that changed between Unicode versions: wide since 9.0, new
      // in 15.0, and a regional indicator (neutral width, emoji by default).
      {U'\u231A', 2} /* ⌚ */, {U'\U0001FAE8', 2} /* shaking face */,
      {U'\U0001F6DC', 2} /* wireless */, {U'\U0001F1E6', 2} /* regional indicator A */,
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodePointWidth(c.cp), c.width) << "U+" << std::hex << static_cast<unsigned>(c.cp);
  }
}

TEST(TermText, DisplayWidths) {
  struct Case {
    const char* text;
    int width;
  } cases[] = {
      {"", 0},
      {"plain ascii", 11},
      {"📁 x", 4},
      {"日本語", 6},
      {"e\u0301", 1},
      {"  ↑ (up)    : Move up", 21},
      {"[███████▌  ]", 12},
      {"\x01\x02", 2},   // each control shows as one picture
      {"\xff\xfe", 2},   // each bad byte as one U+FFFD
      {"\U0001F469\u200D\U0001F52C", 2},  // a ZWJ sequence is one cluster
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
}

TEST(TermText, ClustersKeepTheirSourceRange) {
  std::vector<Grapheme> gs = Graphemes("e\u0301x🇩🇪");
  ASSERT_EQ(gs.size(), 3u);
  EXPECT_EQ(gs[0], (Grapheme{"e\u0301", 1, 0, 3}));
  EXPECT_EQ(gs[1], (Grapheme{"x", 1, 3, 1}));
  EXPECT_EQ(gs[2], (Grapheme{"🇩🇪", 2, 4, 8}));
}

TEST(TermText, ReplacesWhatCouldSteerTheTerminal) {
  struct Case {
    const char* name;
    std::string in;
    std::string drawn;
  } cases[] = {
      {"line feed", "a\nb", "a␊b"},
      {"tab", "\t", "␉"},
      {"escape sequence", "\x1b[31mred", "␛[31mred"},
      {"bell and NUL", std::string("\x07\0", 2), "␇␀"},
      {"delete", "\x7f", "␡"},
      {"C1 CSI", "\xc2\x9b" "2J", "\uFFFD2J"},
      {"C1 NEL", "\xc2\x85", "\uFFFD"},
      {"stray byte", "a\xff" "b", "a\uFFFDb"},
      {"truncated sequence", "a\xe2\x82", "a\uFFFD"},
      {"overlong slash", "\xc0\xaf", "\uFFFD\uFFFD"},
      {"encoded surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"line separator", "\u2028", "\uFFFD"},
      {"right-to-left override", "abc\u202Etxt", "abc\uFFFDtxt"},
      {"lone zero width space", "\u200B", "\uFFFD"},
      {"lone combining mark", "\u0301", "\u25CC\u0301"},
      {"square brackets are text", "[red]x[-]", "[red]x[-]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Grapheme> gs = Graphemes(c.in);
    EXPECT_EQ(Joined(gs), c.drawn);
    for (const Grapheme& g : gs) EXPECT_GE(g.width, 1);
  }
}

TEST(TermText, NoByteSequenceYieldsAControlCharacter) {
  // Every one- and two-byte input, behind a letter so that marks have
  // something to join.
  for (int a = 0; a < 256; ++a) {
    for (int b = -1; b < 256; ++b) {
      std::string in = "x";
      in += static_cast<char>(a);
      if (b >= 0) in += static_cast<char>(b);
      std::string drawn = Joined(Graphemes(in));
      ASSERT_FALSE(HasControl(drawn)) << "bytes " << a << " " << b;
    }
  }
}

TEST(TermText, StopsSplittingPastTheColumnLimit) {
  std::vector<Grapheme> out;
  AppendGraphemes("abcdefgh", out, 3);
  EXPECT_EQ(Joined(out), "abcd");  // the fourth cluster shows the text was cut
  out.clear();
  AppendGraphemes("日本語日本語", out, 4);
  EXPECT_EQ(Joined(out), "日本語");
}

TEST(TermText, LineBreakOpportunities) {
  EXPECT_EQ(LineBreakOpportunities("Use the arrow"), (std::vector<std::size_t>{4, 8}));
  EXPECT_EQ(LineBreakOpportunities("日本語"), (std::vector<std::size_t>{3, 6}));
  EXPECT_EQ(LineBreakOpportunities("word"), (std::vector<std::size_t>{}));
}

TEST(TermText, Wrapping) {
  struct Case {
    const char* name;
    std::string text;
    int width;
    std::vector<WrappedRow> rows;
  } cases[] = {
      {"fits", "abc", 5, {{"abc", 3}}},
      {"breaks after a space, the space counts", "aaa bbb ccc", 7, {{"aaa ", 4}, {"bbb ccc", 7}}},
      {"no opportunity: cut between clusters", "abcdefghij", 4,
       {{"abcd", 4}, {"efgh", 4}, {"ij", 2}}},
      {"trailing spaces wrap like text", "tarvex Help" + std::string(25, ' '), 26,
       {{"tarvex ", 7}, {"Help" + std::string(22, ' '), 26}, {"   ", 3}}},
      {"every line feed ends a row", "a\n\nb", 9, {{"a", 1}, {"", 0}, {"b", 1}}},
      {"a final line feed leaves an empty row", "a\n", 9, {{"a", 1}, {"", 0}}},
      {"ideographs break anywhere", "日本語テキスト", 5,
       {{"日本", 4}, {"語テ", 4}, {"キス", 4}, {"ト", 2}}},
      {"a cluster wider than the width gets its own row", "日本", 1, {{"日", 2}, {"本", 2}}},
      {"clusters are not split", "e\u0301e\u0301e\u0301", 2, {{"e\u0301e\u0301", 2}, {"e\u0301", 1}}},
      {"empty", "", 3, {{"", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WrapText(c.text, c.width), c.rows);
  }
}

}  // namespace
}  // namespace tarvex::term
