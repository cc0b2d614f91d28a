// Reading the JSON text of a snapshot from a file or a stream, gzip or
// plain. The caller owns the text it gets.
//
// The text is read in pieces, decompressed as it comes and passed through a
// WhitespaceDropper, so that what a load holds in memory is bounded by the
// tree the text describes, however much white space pads it and whatever
// length its gzip trailer declares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "snapshot/json_buffer.h"
#include "utils/status.h"

namespace tarvex::node {

enum class SnapshotForm {
  kGzip,   // one gzip member
  kPlain,  // the JSON text itself
  kEither, // gzip when the first two bytes are 1F 8B, else plain
};

// Receives the text of a snapshot piece by piece as it is read and
// decompressed.
class TextConsumer {
 public:
  virtual ~TextConsumer() = default;
  // The text's length, when it is known before the first piece: only an
  // advice.
  virtual void Reserve(size_t /*bytes*/) {}
  virtual Status Append(const uint8_t* piece, size_t n) = 0;
  // The text is complete.
  virtual Status Finish() = 0;
};

// The same as below, each piece of the text handed to `consumer`.
Status ReadSnapshotFile(const std::string& path, SnapshotForm form, TextConsumer* consumer);
Status ReadSnapshotStream(int fd, const std::string& name, SnapshotForm form,
                          TextConsumer* consumer);

// Reads the snapshot stored in the file at `path`. The file is opened
// without blocking, anything but a regular file is refused, and no more
// than the length it had when it was opened is read.
Status ReadSnapshotFile(const std::string& path, SnapshotForm form, PaddedText* text);

// Reads the snapshot from the open descriptor `fd` (a pipe, say) up to its
// end. `name` stands for it in error texts. The descriptor stays open.
Status ReadSnapshotStream(int fd, const std::string& name, SnapshotForm form, PaddedText* text);

}  // namespace tarvex::node
