#include "snapshot/snapshot_input.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

#include "snapshot/json_reader.h"
#include "snapshot/json_whitespace.h"

namespace tarvex::node {

namespace {

constexpr size_t kInChunk = size_t{1} << 20;    // bytes read from the file at once
constexpr size_t kOutChunk = size_t{256} << 10; // decompressed bytes per step: they stay in cache
constexpr size_t kTrailer = 8;                  // CRC-32 and length of a gzip member
// Bytes kept in front of the unused input when more is read: the
// decompressor may step back over bytes that it had taken in but not used.
constexpr size_t kHistory = 8;
// DEFLATE's best case: a 258-byte match coded in two bits.
constexpr uint64_t kMaxRatio = 1032;

uint32_t GetLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The text being made: the input less its white space, appended piece by
// piece.
class TextSink : public TextConsumer {
 public:
  TextSink(PaddedText* text, const std::string& name) : text_(text), name_(name) {}

  // Room for `bytes` of text before the first piece, when the length is
  // known beforehand. Only an advice: the memory is touched as it fills.
  void Reserve(size_t bytes) override {
    try {
      text_->Resize(std::min(bytes, kMaxJSONText) + 1);
    } catch (const std::bad_alloc&) {
      // The pieces will grow the text as they come instead.
    }
  }

  Status Append(const uint8_t* piece, size_t n) override {
    const size_t need = have_ + n + 1;  // the dropper may write one byte more
    if (need > text_->capacity()) {
      // Past the largest text the parser takes, before any white space is
      // dropped from this piece: the text may still shrink below it.
      if (have_ > kMaxJSONText) return TooLarge();
      try {
        text_->Resize(have_);  // what is kept when the buffer moves
        text_->Resize(need);
      } catch (const std::bad_alloc&) {
        return Status::Error("out of memory");
      }
    }
    have_ += dropper_.Run(reinterpret_cast<const char*>(piece), n, text_->data() + have_);
    return Status();
  }

  Status Finish() override {
    if (have_ > kMaxJSONText) return TooLarge();
    text_->Resize(have_);
    return Status();
  }

 private:
  Status TooLarge() const { return Status::Error("read " + name_ + ": text too large"); }

  PaddedText* text_;
  const std::string& name_;
  WhitespaceDropper dropper_;
  size_t have_ = 0;
};

// Reads one snapshot from a descriptor: the raw bytes in pieces of
// kInChunk, and through the gzip decompressor when the form asks for it.
class Reader {
 public:
  Reader(int fd, const std::string& name, uint64_t limit, TextConsumer* sink)
      : fd_(fd), name_(name), left_(limit), sink_(sink) {}

  // The text's length where it is known beforehand (for a regular file):
  // the file's own when it is plain, what its gzip trailer declares when
  // it is compressed. 0 where it is not known.
  struct Hint {
    size_t plain = 0;
    size_t gzip = 0;
  };

  Status Run(SnapshotForm form, Hint hint) {
    try {
      buf_.reset(new uint8_t[kHistory + kTrailer + kInChunk]);
      if (form != SnapshotForm::kPlain) out_.reset(new uint8_t[kOutChunk]);
    } catch (const std::bad_alloc&) {
      return Status::Error("out of memory");
    }
    if (form == SnapshotForm::kEither) {
      while (end_ - begin_ < 2 && !eof_) {
        if (Status err = Fill(); !err.ok()) return err;
      }
      const bool gzip = end_ - begin_ >= 2 && buf_[0] == 0x1F && buf_[1] == 0x8B;
      form = gzip ? SnapshotForm::kGzip : SnapshotForm::kPlain;
    }
    if (form == SnapshotForm::kPlain) {
      sink_->Reserve(hint.plain);
      return Plain();
    }
    return Gzip(hint.gzip);
  }

  // The length of the member's text that a regular file's trailer declares,
  // or 0; read before anything else, so the text can be given its room.
  static size_t DeclaredLength(int fd, uint64_t size) {
    uint8_t length[4];
    if (size < 18 || pread(fd, length, 4, static_cast<off_t>(size - 4)) != 4) return 0;
    return std::min<uint64_t>(GetLE32(length), kMaxRatio * size);
  }

 private:
  // Moves the unused input (and kHistory bytes before it) to the front and
  // reads more after it. Sets eof_ at the end of the input.
  Status Fill() {
    const size_t from = begin_ >= kHistory ? begin_ - kHistory : 0;
    std::memmove(buf_.get(), buf_.get() + from, end_ - from);
    begin_ -= from;
    end_ -= from;
    if (left_ == 0) {  // the length the file had when it was opened
      eof_ = true;
      return Status();
    }
    // Callers read more only once all but a few bytes are used, so there is
    // always room.
    size_t room = kHistory + kTrailer + kInChunk - end_;
    if (left_ < room) room = static_cast<size_t>(left_);
    for (;;) {
      ssize_t n = read(fd_, buf_.get() + end_, room);
      if (n > 0) {
        end_ += static_cast<size_t>(n);
        left_ -= static_cast<uint64_t>(n);
        total_ += static_cast<uint64_t>(n);
        return Status();
      }
      if (n == 0) {
        eof_ = true;
        return Status();
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A stream that was handed over without blocking: wait for it.
        struct pollfd p = {fd_, POLLIN, 0};
        poll(&p, 1, -1);
        continue;
      }
      return Status::FromErrno("read " + name_, errno);
    }
  }

  Status Plain() {
    for (;;) {
      if (end_ > begin_) {
        if (Status err = sink_->Append(buf_.get() + begin_, end_ - begin_); !err.ok()) return err;
        begin_ = end_;
      }
      if (eof_) return sink_->Finish();
      if (Status err = Fill(); !err.ok()) return err;
    }
  }

  Status Gzip(size_t declared_hint);
  Status GzipHeader(inflate_state* st);

  int fd_;
  const std::string& name_;
  uint64_t left_;   // bytes that may still be read
  uint64_t total_ = 0;
  bool eof_ = false;
  TextConsumer* sink_;
  std::unique_ptr<uint8_t[]> buf_;  // the input; [begin_, end_) not used yet
  size_t begin_ = 0, end_ = 0;
  std::unique_ptr<uint8_t[]> out_;  // one step of decompressed text
};

Status Reader::GzipHeader(inflate_state* st) {
  const Status truncated = Status::Error("gzip: unexpected end of data");
  while (end_ - begin_ < 10 && !eof_) {
    if (Status err = Fill(); !err.ok()) return err;
  }
  const uint8_t* in = buf_.get() + begin_;
  const size_t size = end_ - begin_;
  if (size >= 1 && in[0] != 0x1F) return Status::Error("gzip: invalid header");
  if (size >= 2 && in[1] != 0x8B) return Status::Error("gzip: invalid header");
  if (size >= 3 && in[2] != 8) return Status::Error("gzip: unknown compression method");
  if (size < 10) return truncated;
  if (in[3] & 0xE0) return Status::Error("gzip: invalid header");  // reserved flag bits
  // The optional fields (extra, name, comment, header check) may run to any
  // length: the library reads them across as many pieces as they take.
  isal_gzip_header header;
  isal_gzip_header_init(&header);  // no room for the fields: they are skipped
  for (;;) {
    st->next_in = buf_.get() + begin_;
    st->avail_in = static_cast<uint32_t>(end_ - begin_);
    int rc = isal_read_gzip_header(st, &header);
    begin_ = static_cast<size_t>(st->next_in - buf_.get());
    if (rc == ISAL_DECOMP_OK) return Status();
    if (rc == ISAL_INCORRECT_CHECKSUM) return Status::Error("gzip: invalid header checksum");
    if (rc != ISAL_END_INPUT) return Status::Error("gzip: invalid header");
    if (eof_) return truncated;
    if (Status err = Fill(); !err.ok()) return err;
  }
}

Status Reader::Gzip(size_t declared_hint) {
  const Status truncated = Status::Error("gzip: unexpected end of data");
  // About 50 KB of tables and windows: on the heap, not the stack.
  std::unique_ptr<inflate_state> st;
  try {
    st = std::make_unique<inflate_state>();
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
  isal_inflate_init(st.get());
  if (Status err = GzipHeader(st.get()); !err.ok()) return err;
  const uint64_t header_size = total_ - (end_ - begin_);
  sink_->Reserve(declared_hint);
  // The CRC-32 of the text is computed on the way; the trailer is checked
  // here, so that each mismatch gets its own text.
  st->crc_flag = ISAL_GZIP_NO_HDR;
  // The last kTrailer bytes of the input are the trailer: they are held
  // back from the decompressor until the end of the input shows where they
  // are.
  for (;;) {
    const size_t avail = end_ - begin_;
    const size_t feed = avail > kTrailer ? avail - kTrailer : 0;
    if (feed == 0 && !eof_) {
      if (Status err = Fill(); !err.ok()) return err;
      continue;
    }
    st->next_in = buf_.get() + begin_;
    st->avail_in = static_cast<uint32_t>(std::min<size_t>(feed, UINT32_MAX));
    st->next_out = out_.get();
    st->avail_out = kOutChunk;
    const size_t before = begin_;
    int rc = isal_inflate(st.get());
    begin_ = static_cast<size_t>(st->next_in - buf_.get());
    const size_t made = kOutChunk - st->avail_out;
    if (made > 0) {
      if (Status err = sink_->Append(out_.get(), made); !err.ok()) return err;
    }
    if (rc < 0) return Status::Error("gzip: corrupt compressed data");
    if (st->block_state == ISAL_BLOCK_FINISH) break;
    if (made == 0 && st->avail_in == 0) {
      // The input fed so far is used up.
      if (eof_) return truncated;
      if (Status err = Fill(); !err.ok()) return err;
    } else if (made == 0 && begin_ == before) {
      return Status::Error("gzip: corrupt compressed data");  // no way forward
    }
  }
  // Whole bytes that the decompressor took in without using lie past the
  // end of the compressed stream, like the input it has not taken.
  const size_t buffered = static_cast<size_t>(st->read_in_length / 8);
  while (!eof_ && end_ - begin_ + buffered <= kTrailer) {
    if (Status err = Fill(); !err.ok()) return err;
  }
  const size_t rest = end_ - begin_ + buffered;
  if (rest > kTrailer) return Status::Error("gzip: unexpected data after the compressed stream");
  if (rest < kTrailer) return truncated;
  const uint8_t* trailer = buf_.get() + end_ - kTrailer;
  const uint32_t want_crc = GetLE32(trailer);
  const uint32_t length = GetLE32(trailer + 4);
  const uint64_t deflate_size = total_ - header_size - kTrailer;
  if (length > kMaxRatio * deflate_size) {
    return Status::Error("gzip: declared length " + std::to_string(length) +
                         " is more than the compressed data can hold");
  }
  // The length is the text's modulo 2^32, as is the decompressor's count.
  if (st->total_out < length) return Status::Error("gzip: data shorter than its declared length");
  if (st->total_out > length) return Status::Error("gzip: data longer than its declared length");
  if (st->crc != want_crc) return Status::Error("gzip: invalid checksum");
  return sink_->Finish();
}

}  // namespace

Status ReadSnapshotFile(const std::string& path, SnapshotForm form, TextConsumer* consumer) {
  // Without blocking: opening a FIFO would otherwise wait for a writer.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Status::FromErrno("open " + path, errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    return Status::FromErrno("stat " + path, err);
  }
  // A device, a FIFO or a socket could hang the load or feed it without end.
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return Status::Error("open " + path + ": not a regular file");
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  Reader::Hint hint;
  hint.plain = static_cast<size_t>(size);
  if (form != SnapshotForm::kPlain) hint.gzip = Reader::DeclaredLength(fd, size);
  Reader reader(fd, path, size, consumer);
  Status result = reader.Run(form, hint);
  close(fd);
  return result;
}

Status ReadSnapshotStream(int fd, const std::string& name, SnapshotForm form,
                          TextConsumer* consumer) {
  Reader reader(fd, name, UINT64_MAX, consumer);
  return reader.Run(form, Reader::Hint());
}

Status ReadSnapshotFile(const std::string& path, SnapshotForm form, PaddedText* text) {
  TextSink sink(text, path);
  return ReadSnapshotFile(path, form, &sink);
}

Status ReadSnapshotStream(int fd, const std::string& name, SnapshotForm form, PaddedText* text) {
  TextSink sink(text, name);
  return ReadSnapshotStream(fd, name, form, &sink);
}

}  // namespace tarvex::node
