/*
 * Builds one gzip member in a PaddedText. The buffer is first sized for libdeflate's worst case
 * plus the header and the 8-byte trailer. Then the fixed header, raw DEFLATE data, CRC-32 and
 * length are written, and the buffer is shrunk to the bytes actually used. unique_ptr frees the
 * compressor on every exit.
 */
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

void PutLE32(char* p, uint32_t v) {
  // Stores v least significant byte first, so 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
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

}  // namespace tarvex::node
