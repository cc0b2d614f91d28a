#include "snapshot/gzip.h"

#include <libdeflate.h>

#include <memory>
#include <new>

namespace tarvex::node {

namespace {

constexpr int kLevel = 6;

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

void GzipCompress(std::string_view text, PaddedText* out) {
  std::unique_ptr<libdeflate_compressor, FreeCompressor> c(libdeflate_alloc_compressor(kLevel));
  if (c == nullptr) throw std::bad_alloc();
  // libdeflate writes the header described in gzip.h and the trailer.
  out->Resize(libdeflate_gzip_compress_bound(c.get(), text.size()));
  size_t n = libdeflate_gzip_compress(c.get(), text.data(), text.size(), out->data(), out->size());
  // The bound is what the compressor itself promises, so n is never 0 here.
  out->Resize(n);
}

}  // namespace tarvex::node
