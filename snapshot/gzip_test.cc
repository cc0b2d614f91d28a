#include "snapshot/gzip.h"

#include <libdeflate.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::node {
namespace {

// `n` bytes of text that repeats with a long period, so that matches reach
// back across the boundaries of the chunks compressed apart.
std::string Text(size_t n) {
  std::string text;
  uint32_t x = 12345;
  std::string line;
  while (text.size() < n) {
    if (line.empty() || x % 7 == 0) {
      line.clear();
      for (int i = 0; i < 40; ++i) line += static_cast<char>('a' + (x = x * 1103515245 + 12345) % 26);
    }
    text += line + std::to_string(x % 1000) + "\n";
    x = x * 1103515245 + 12345;
  }
  text.resize(n);
  return text;
}

std::string Gunzip(const std::string& gz, size_t length) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::string out(length, '\0');
  size_t got = 0;
  const libdeflate_result r = libdeflate_gzip_decompress(d, gz.data(), gz.size(), out.data(), out.size(), &got);
  libdeflate_free_decompressor(d);
  if (r != LIBDEFLATE_SUCCESS) return "(not one valid gzip member)";
  out.resize(got);
  return out;
}

// Texts of every length around the chunk size, written in pieces of any
// size and compressed on any number of threads, make one gzip member that
// gives the text back, with the fixed header.
TEST(GzipStreamTest, OneMemberThatGivesTheTextBack) {
  constexpr size_t kChunk = size_t{1} << 20;
  struct Case {
    size_t length;
    size_t piece;
    int threads;
  };
  const std::vector<Case> cases = {
      {0, 1, 1},          {1, 1, 2},          {kChunk - 1, 4096, 2}, {kChunk, kChunk, 1},
      {kChunk + 1, 7, 3}, {3 * kChunk + 17, kChunk - 1, 2},         {5 * kChunk, 3 * kChunk, 4},
  };
  for (const Case& c : cases) {
    const std::string text = Text(c.length);
    std::string gz;
    GzipStream stream(
        [&](std::string_view bytes) {
          gz.append(bytes);
          return Status();
        },
        c.threads);
    for (size_t at = 0; at < text.size(); at += c.piece) {
      ASSERT_TRUE(stream.Write(std::string_view(text).substr(at, c.piece)).ok());
    }
    ASSERT_TRUE(stream.Finish().ok());
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(gz.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\xFF", 10)) << c.length;
    EXPECT_TRUE(Gunzip(gz, c.length + 1) == text) << c.length << " in pieces of " << c.piece;
    // Compressed as one stream would be: the repeats across chunks count.
    if (c.length >= kChunk) {
      EXPECT_LT(gz.size(), c.length / 3) << c.length;
    }
  }
}

// A failure of the output is returned, then by every later call, and
// nothing more goes out after it.
TEST(GzipStreamTest, FailureOfTheOutputStopsIt) {
  const std::string text = Text(6u << 20);
  int calls = 0;
  GzipStream stream(
      [&](std::string_view) {
        return ++calls == 2 ? Status::Error("disk full") : Status();
      },
      2);
  Status st;
  for (size_t at = 0; at < text.size() && st.ok(); at += 1u << 20) {
    st = stream.Write(std::string_view(text).substr(at, 1u << 20));
  }
  if (st.ok()) st = stream.Finish();
  EXPECT_EQ(st.Text(), "disk full");
  EXPECT_EQ(stream.Write("more").Text(), "disk full");
  EXPECT_EQ(stream.Finish().Text(), "disk full");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tarvex::node
