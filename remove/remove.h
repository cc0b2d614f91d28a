// Removing a scanned entry from disk: the entry and every entry below it
// that the tree holds, and nothing else.
//
// Ownership: RemoveFromDisk reads the tree and owns nothing past its return;
// every descriptor it opens is closed before it returns.
//
// The walk goes by the tree, not by listing the disk: it removes only names
// the scan saw, so what the confirmation showed is the most that can go.
// Entries made since the scan (or left out of it) stay, and so does the
// directory that holds them. Everything is done relative to open directory
// descriptors, one name at a time:
//   - a directory the scan listed is opened with O_NOFOLLOW|O_DIRECTORY, so
//     a symbolic link or a file put in its place is never entered; fstat on
//     the new descriptor gives its file system and inode, and a directory
//     on another file system or another mount than the entry's parent
//     directory (a bind mount of the same file system) is left alone;
//   - anything else is removed with unlinkat, which removes a symbolic link
//     itself and never follows it, and cannot remove a directory;
//   - an emptied directory is removed with unlinkat(AT_REMOVEDIR), which
//     removes only an empty directory.
// Depth costs no stack: the walk keeps one frame per directory level on the
// heap. It keeps at most `max_open` of their descriptors open (the deepest
// ones); a level whose descriptor was closed is opened again by name from
// the nearest open level above it when the walk comes back up to it, and
// must then be the very directory it was (same device and inode), else the
// walk stops: the tree was moved under it.
#pragma once

#include <cstdint>

#include "remove/remove_control.h"
#include "tree/tree.h"
#include "utils/status.h"

namespace tarvex::node {

// Directories held open at once by a removal, far below the usual limit of
// 1024 descriptors a process starts with.
inline constexpr int kRemoveOpenDirs = 256;

struct RemoveResult {
  // Success when the entry is gone from disk (also when it was gone
  // before); else the first failure, as "delete PATH: reason" ("trash
  // PATH: reason" from a move to the trash), or "delete stopped" when it
  // was stopped with nothing failing.
  Status status;
  // The control asked to stop, and the walk ended before the entry was
  // gone.
  bool stopped = false;
  // The entry's parent directory was reached: from here on, disk below
  // the entry may have changed. False means nothing was touched.
  bool reached = false;
  // How much the status length of the entry's parent directory changed
  // while the entry went (some file systems shrink a directory with its
  // entries); 0 when it is not known.
  int64_t parent_length_change = 0;
  // The modification time of the entry's parent directory once the entry
  // went (a removal changes it); kNoMtime when it is not known.
  int64_t parent_mtime = kNoMtime;
};

// Removes `entry`, a node of `tree` below its top, from disk: the top's
// path is opened and the names of the nodes down to the entry are followed
// from it (O_NOFOLLOW at every step). What cannot be removed is passed over
// and the rest goes on; a directory met in another state than the scan
// recorded is not entered. With a `control`, the walk tells it what is gone,
// and ends before the next entry once it asks to stop.
RemoveResult RemoveFromDisk(const Tree& tree, NodeId entry, int max_open = kRemoveOpenDirs,
                            RemoveControl* control = nullptr);

}  // namespace tarvex::node
