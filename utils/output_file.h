// OutputFile: a file written whole by the program (a snapshot, a report), to
// whatever kind of file the user names.
//
// Ownership: an OutputFile owns the descriptor it writes to and, while it
// replaces a file, the temporary file beside it, which it removes unless
// Commit succeeded.
//
// What a name gets:
//   - a regular file or a new name: the data goes into a new file beside it
//     (created exclusively, never through a symbolic link, mode 0666 less
//     the umask), which is synced, closed and renamed over the name only
//     when complete, so the old file stays whole until then;
//   - a symbolic link: followed to its last target, which is then replaced
//     the same way; the link stays a link;
//   - a character device, a FIFO or a socket: opened and written into
//     (`/dev/null`, `/dev/stdout`, a named pipe), never replaced;
//   - a directory or a block device: refused before anything is written.
// A link of the proc file system (`/dev/stdout` leads to
// `/proc/self/fd/1`) names an open file rather than a path: it is opened
// and written into, whatever that file is.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "utils/status.h"

namespace tarvex {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Gets `target` ready for writing, following the rules above.
  Status Open(const std::string& target);
  // Fails as Open would on a target that is refused, without creating or
  // opening anything: to refuse before long work rather than after it.
  static Status Check(const std::string& target);
  // Writes to standard output, which the caller owns.
  void OpenStandardOutput();

  Status Write(std::string_view data);
  // Makes what was written final: a replacement is synced, closed and
  // renamed over its target; anything else is closed. Without it, a
  // replacement leaves the target as it was.
  Status Commit();

 private:
  struct Resolved;
  static Status Resolve(const std::string& target, Resolved* out);
  Status OpenReplacement(const std::string& path);
  Status OpenInto(const std::string& path, bool follow);
  Status ConnectSocket(const std::string& path);
  Status Fail(const char* op, int err);
  void Discard();

  std::string target_;  // the name given, for messages
  std::string final_;   // what a replacement is renamed to
  std::string temp_;    // the replacement while it is written; empty otherwise
  int fd_ = -1;
  bool owns_fd_ = false;
  bool socket_ = false;
};

}  // namespace tarvex
