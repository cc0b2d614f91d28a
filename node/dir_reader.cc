/*
 * Lists an open directory by calling getdents64 into a reusable 64 KiB buffer until it returns 0.
 * Each entry name other than "." and ".." is appended, NUL included, to one packed name store, and
 * its offset and length are recorded for Name().
 */
#include "node/dir_reader.h"

#include <dirent.h>
#include <sys/types.h>

#include <cstring>

namespace tarvex::node {

namespace {
constexpr size_t kBufferBytes = 64 << 10;
}

bool DirReader::List(int fd) {
  names_.clear();
  offsets_.clear();
  lengths_.clear();
  if (buffer_.size() < kBufferBytes) buffer_.resize(kBufferBytes);
  for (;;) {
    ssize_t got = getdents64(fd, buffer_.data(), buffer_.size());
    if (got == 0) return true;
    if (got < 0) {
      offsets_.clear();
      lengths_.clear();
      return false;
    }
    for (ssize_t pos = 0; pos < got;) {
      auto* entry = reinterpret_cast<struct dirent64*>(buffer_.data() + pos);
      // Advance by the record length before any skip, so skipped entries still move the position
      // on.
      pos += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      size_t len = std::strlen(name);
      offsets_.push_back(static_cast<uint32_t>(names_.size()));
      lengths_.push_back(static_cast<uint32_t>(len));
      names_.insert(names_.end(), name, name + len + 1);
    }
  }
}

}  // namespace tarvex::node
