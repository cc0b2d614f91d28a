// Writing the gzip form of a snapshot: one gzip member (RFC 1952) around a
// DEFLATE stream, made from a text that arrives in pieces. Reading it is
// snapshot_input's.
//
// Ownership: a GzipStream owns its threads and its buffers; the compressed
// bytes go to the caller's `out` in order, on the thread that calls Write
// and Finish.
//
// The member has the fixed header 1F 8B 08 00 00 00 00 00 00 FF (no name,
// no time, unknown system), then the text compressed with DEFLATE at level
// 6, then its CRC-32 and its length modulo 2^32, least significant byte
// first. The text is cut into chunks of 1 MiB, each compressed on a thread
// of its own by zlib, primed with the last 32 KiB of the text before it (so
// that matches reach back as in one stream) and ended with an empty stored
// block, which brings it to a whole byte: the chunks then join into one
// DEFLATE stream, which the last one ends. Memory stays at a few chunks per
// thread, whatever the length of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "snapshot/json_buffer.h"
#include "utils/status.h"

namespace tarvex::node {

class GzipStream {
 public:
  using Out = std::function<Status(std::string_view bytes)>;

  // `threads` below 1: one per processor, at most eight.
  explicit GzipStream(Out out, int threads = 0);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Takes the next piece of the text. Fails as `out` does; after a failure
  // everything else fails too. Throws std::bad_alloc.
  Status Write(std::string_view piece);
  // Compresses what is left, then writes the end of the stream and the
  // trailer. Throws std::bad_alloc.
  Status Finish();

 private:
  class Pool;
  struct Job;
  Status Submit(bool last);
  Status Drain(size_t keep);

  Out out_;
  std::unique_ptr<Pool> pool_;
  std::unique_ptr<Job> filling_;
  std::string dictionary_;  // the last 32 KiB of the text so far
  uint32_t crc_ = 0;
  uint64_t length_ = 0;
  Status failed_;
  bool header_written_ = false;
};

// Replaces `*out` with one gzip member holding `text`, made as above.
// Throws std::bad_alloc.
void GzipCompress(std::string_view text, PaddedText* out);

}  // namespace tarvex::node
