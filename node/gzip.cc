#include "node/gzip.h"

#include <libdeflate.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace tarvex::node {

namespace {

constexpr unsigned char kHeader[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0xFF};
constexpr int kLevel = 6;
// DEFLATE's best case: a 258-byte match coded in two bits.
constexpr uint64_t kMaxRatio = 1032;

enum Flag : unsigned char { kFText = 1, kFHCrc = 2, kFExtra = 4, kFName = 8, kFComment = 16 };

void PutLE32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t GetLE32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

void GzipCompress(std::string_view text, PaddedText* out) {
  std::unique_ptr<libdeflate_compressor, FreeCompressor> c(libdeflate_alloc_compressor(kLevel));
  if (c == nullptr) throw std::bad_alloc();
  size_t bound = libdeflate_deflate_compress_bound(c.get(), text.size());
  out->Resize(sizeof kHeader + bound + 8);
  char* p = out->data();
  std::memcpy(p, kHeader, sizeof kHeader);
  size_t n = libdeflate_deflate_compress(c.get(), text.data(), text.size(), p + sizeof kHeader, bound);
  // The bound is what the compressor itself promises, so n is never 0 here.
  p += sizeof kHeader + n;
  PutLE32(p, libdeflate_crc32(0, text.data(), text.size()));
  PutLE32(p + 4, static_cast<uint32_t>(text.size()));
  out->Resize(sizeof kHeader + n + 8);
}

Status GzipDecompress(std::string_view data, PaddedText* text) {
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  const size_t size = data.size();
  const Status truncated = Status::Error("gzip: unexpected end of data");
  if (size >= 1 && in[0] != 0x1F) return Status::Error("gzip: invalid header");
  if (size >= 2 && in[1] != 0x8B) return Status::Error("gzip: invalid header");
  if (size >= 3 && in[2] != 8) return Status::Error("gzip: unknown compression method");
  if (size < 10) return truncated;
  const unsigned char flags = in[3];
  if (flags & 0xE0) return Status::Error("gzip: invalid header");  // reserved bits
  size_t pos = 10;
  if (flags & kFExtra) {
    if (size - pos < 2) return truncated;
    size_t extra = size_t{in[pos]} | size_t{in[pos + 1]} << 8;
    pos += 2;
    if (size - pos < extra) return truncated;
    pos += extra;
  }
  for (unsigned char field : {kFName, kFComment}) {
    if (!(flags & field)) continue;
    const void* nul = std::memchr(in + pos, 0, size - pos);
    if (nul == nullptr) return truncated;
    pos = static_cast<size_t>(static_cast<const unsigned char*>(nul) - in) + 1;
  }
  if (flags & kFHCrc) {
    if (size - pos < 2) return truncated;
    uint32_t want = uint32_t{in[pos]} | uint32_t{in[pos + 1]} << 8;
    if ((libdeflate_crc32(0, in, pos) & 0xFFFF) != want) return Status::Error("gzip: invalid header checksum");
    pos += 2;
  }
  if (size - pos < 8) return truncated;
  // One member, so its trailer is the last eight bytes of the data.
  const size_t deflate_size = size - pos - 8;
  const uint32_t want_crc = GetLE32(in + size - 8);
  const uint32_t length = GetLE32(in + size - 4);
  if (length > kMaxRatio * deflate_size) {
    return Status::Error("gzip: declared length " + std::to_string(length) +
                 " is more than the compressed data can hold");
  }
  if (length > kMaxJSONText) return Status::Error("gzip: declared length too large");
  try {
    text->Resize(length);
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> d(libdeflate_alloc_decompressor());
  if (d == nullptr) return Status::Error("out of memory");
  size_t used_in = 0, got = 0;
  switch (libdeflate_deflate_decompress_ex(d.get(), in + pos, deflate_size, text->data(), length,
                                           &used_in, &got)) {
    case LIBDEFLATE_SUCCESS:
      break;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return Status::Error("gzip: data longer than its declared length");
    default:
      return Status::Error("gzip: corrupt compressed data");
  }
  if (got != length) return Status::Error("gzip: data shorter than its declared length");
  if (used_in != deflate_size) return Status::Error("gzip: unexpected data after the compressed stream");
  if (libdeflate_crc32(0, text->data(), got) != want_crc) return Status::Error("gzip: invalid checksum");
  return Status();
}

}  // namespace tarvex::node
