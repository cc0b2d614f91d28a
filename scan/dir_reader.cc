/*
 * Lists a directory in batches: one anonymous mapping holds the getdents64 buffer followed by an
 * array of name offsets. Read refills the buffer and records where each name other than "." and
 * ".." starts. Name and RemoveIf work on those offsets, so a name stays valid only until the next
 * Read.
 */
#include "scan/dir_reader.h"

#include <dirent.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <new>

namespace tarvex::node {

namespace {
constexpr size_t kBufferBytes = 32 << 10;
// A directory entry record takes at least 24 bytes.
constexpr size_t kMaxEntries = kBufferBytes / 24;
// One uint16_t offset per possible record; every offset is below 32768, so it fits.
constexpr size_t kMappedBytes = kBufferBytes + kMaxEntries * sizeof(uint16_t);
}  // namespace

DirReader::DirReader() {
  void* p = mmap(nullptr, kMappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  buffer_ = static_cast<char*>(p);
  starts_ = reinterpret_cast<uint16_t*>(buffer_ + kBufferBytes);
}

DirReader::~DirReader() { munmap(buffer_, kMappedBytes); }

int DirReader::Read(int fd) {
  ssize_t got = getdents64(fd, buffer_, kBufferBytes);
  if (got == 0) return kEnd;
  if (got < 0) return kFailed;
  int n = 0;
  for (ssize_t pos = 0; pos < got;) {
    auto* entry = reinterpret_cast<struct dirent64*>(buffer_ + pos);
    const char* name = entry->d_name;
    if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) {
      starts_[n++] = static_cast<uint16_t>(name - buffer_);
    }
    pos += entry->d_reclen;
  }
  return n;
}

std::string_view DirReader::Name(int i) const { return buffer_ + starts_[i]; }

}  // namespace tarvex::node
