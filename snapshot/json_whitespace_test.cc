#include "snapshot/json_whitespace.h"

#include <simdjson.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tarvex::node {
namespace {

// Runs `text` through one dropper in pieces of the given sizes (the last one
// repeated until the text is used up).
std::string Drop(const std::string& text, const std::vector<size_t>& pieces) {
  WhitespaceDropper d;
  std::string out;
  size_t at = 0, p = 0;
  while (at < text.size()) {
    size_t n = std::min(pieces[std::min(p++, pieces.size() - 1)], text.size() - at);
    std::string buf(n + 1, '\0');
    buf.resize(d.Run(text.data() + at, n, buf.data()));
    out += buf;
    at += n;
  }
  return out;
}

struct Case {
  const char* in;
  const char* out;
};

TEST(WhitespaceDropperTest, DropsOnlyWhatSeparatesTokens) {
  const std::vector<Case> cases = {
      {" { \"a\" : [ 1 , 2 ] } \n", R"({"a":[1,2]})"},
      {"{\"path\":\"a b\t\",\"x\" :\r\n null}", "{\"path\":\"a b\t\",\"x\":null}"},
      // Escapes: a quote that does not end the string, a backslash that does
      // not escape the quote after it.
      {R"(["a\" b" , "c\\" , " d "])", R"(["a\" b","c\\"," d "])"},
      {R"([ "\\\" x" ])", R"(["\\\" x"])"},
      {"[\"\xC3\xA9 \xF0\x9F\x98\x80 \"]", "[\"\xC3\xA9 \xF0\x9F\x98\x80 \"]"},
      // White space that holds two tokens apart stays, as one space.
      {"[1  2]", "[1 2]"},
      {"[tr\n\nue]", "[tr ue]"},
      {"[- 1]", "[- 1]"},
      {"[1 ,\n 2]", "[1,2]"},
      {"[\"a\"  \"b\"]", R"(["a""b"])"},
      // The same where the white space fills whole sixteen-byte steps.
      {"[1              23456789012345678]", "[1 23456789012345678]"},
      {"[1                              2345678901234567890123]",
       "[1 2345678901234567890123]"},
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const std::string in = c.in;
    for (size_t piece = 1; piece <= in.size() + 1; ++piece) {
      EXPECT_EQ(Drop(in, {piece}), c.out) << "[" << c.in << "] in pieces of " << piece;
    }
  }
}

// A random valid JSON text with white space between its tokens and inside
// its strings, long enough for the sixteen-byte steps.
std::string RandomText(std::mt19937& rng) {
  const std::vector<std::string> spaces = {"", " ", "  ", "\n", "\t", "\r\n", "                  "};
  const std::vector<std::string> pieces = {"a", " ", "b c", "\\\"", "\\\\", "\\n", "\xC3\xA9", "\\u0020",
                                           "\\\\\"", "{", "[", "]"};
  auto ws = [&] { return spaces[rng() % spaces.size()]; };
  auto str = [&] {
    std::string s = "\"";
    for (int i = rng() % 12; i > 0; --i) {
      const std::string& p = pieces[rng() % pieces.size()];
      s += p == "\\\\\"" ? "\\\\" : p;  // a lone quote would end the string
    }
    return s + "\"";
  };
  std::string text = ws() + "{";
  for (int i = 0; i < 300; ++i) {
    if (i > 0) text += ws() + "," + ws();
    text += str() + ws() + ":" + ws();
    switch (rng() % 4) {
      case 0: text += std::to_string(static_cast<int64_t>(rng()) - (1 << 30)); break;
      case 1: text += "[" + ws() + "true" + ws() + "," + ws() + "null" + ws() + "]"; break;
      case 2: text += "{" + ws() + "}"; break;
      default: text += str(); break;
    }
  }
  return text + ws() + "}" + ws();
}

TEST(WhitespaceDropperTest, GivesWhatAMinifierGivesInAnyPieces) {
  std::mt19937 rng(20240601);
  for (int round = 0; round < 40; ++round) {
    const std::string text = RandomText(rng);
    std::string want(text.size(), '\0');
    size_t len = 0;
    ASSERT_EQ(simdjson::minify(text.data(), text.size(), want.data(), len), simdjson::SUCCESS);
    want.resize(len);
    simdjson::dom::parser parser;
    ASSERT_EQ(parser.parse(want).error(), simdjson::SUCCESS) << want;
    EXPECT_EQ(Drop(text, {text.size()}), want);
    EXPECT_EQ(Drop(text, {1}), want);
    std::vector<size_t> sizes;
    for (int i = 0; i < 64; ++i) sizes.push_back(1 + rng() % 40);
    EXPECT_EQ(Drop(text, sizes), want) << round;
  }
}

}  // namespace
}  // namespace tarvex::node
