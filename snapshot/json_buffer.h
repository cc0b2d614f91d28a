// Buffers for whole snapshot texts.
//
// A snapshot text runs to tens of megabytes, and each first touch of a fresh
// 4 KiB page costs a page fault, which on virtual machines can take longer
// than the work done on the page. Large buffers are therefore mapped
// directly and marked for transparent huge pages where the system offers
// them (512 times fewer faults).
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvex::node {

// Marks the whole 2 MiB pages inside [p, p + n) for transparent huge pages.
// Only an advice: nothing happens where the system has none.
void AdviseHugePages(void* p, size_t n);

// A text buffer followed by spare bytes that the JSON parser may read past
// the text's end, so that a file can be read or decompressed straight into
// it, and the writer can produce the text in it.
class PaddedText {
 public:
  static constexpr size_t kPadding = 64;

  PaddedText() = default;
  ~PaddedText() { Free(); }
  PaddedText(PaddedText&& other) noexcept { *this = static_cast<PaddedText&&>(other); }
  PaddedText& operator=(PaddedText&& other) noexcept;
  PaddedText(const PaddedText&) = delete;
  PaddedText& operator=(const PaddedText&) = delete;

  // Sets the size to `n` bytes, keeping the first min(n, size()) bytes; new
  // bytes are undefined. Throws std::bad_alloc when memory runs out.
  void Resize(size_t n);
  char* data() { return buf_; }
  const char* data() const { return buf_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  std::string_view view() const { return {buf_, size_}; }

 private:
  void Free();
  char* buf_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // bytes usable for text, padding not included
  size_t mapped_ = 0;    // length of the mapping, or 0 for heap memory
};

}  // namespace tarvex::node
