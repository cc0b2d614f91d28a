// Moving scanned entries to the trash the way desktop file managers keep
// it (the freedesktop.org Trash specification), so that any of them can
// restore what was moved.
//
// Ownership: a Trash owns the descriptors of the trash directories it has
// found, and closes them when it goes; it reads the tree and keeps nothing
// of it.
//
// Each entry goes to the trash of its own file system, by one rename and
// never by a copy:
//   - the home trash, $XDG_DATA_HOME/Trash (XDG_DATA_HOME defaulting to
//     ~/.local/share), when it lies on the entry's mount;
//   - else, on the mount the entry lies on, whose top directory is $topdir:
//     $topdir/.Trash/$uid when $topdir/.Trash is a directory (not a link)
//     with the sticky bit set, else $topdir/.Trash-$uid, each made with
//     mode 0700 when missing, and used only when it is a directory the user
//     owns, not a link, on that very mount.
// A trash directory holds files/, where the entry goes, and info/, where
// NAME.trashinfo records its original path (percent-encoded; relative to
// $topdir in a top directory's trash, absolute in the home trash) and the
// local time it was moved. The info file is made first, with O_EXCL, to
// claim the name; the rename never replaces anything.
//
// Like the delete, a move finds the entry by names from the top of the tree
// with O_NOFOLLOW, and leaves it alone, saying why, when it is not of the
// kind the scan saw, is a mount point or holds one, or has moved to another
// mount.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "remove/remove.h"
#include "remove/remove_control.h"
#include "tree/tree.h"
#include "utils/status.h"

namespace tarvex::node {

// Where the trash is looked for.
struct TrashSettings {
  // The home trash, "" for none.
  std::string home_trash;
  uid_t uid = 0;
  // The time a move records.
  std::function<time_t()> now;
};

// From the environment: $XDG_DATA_HOME/Trash, XDG_DATA_HOME being
// $HOME/.local/share when unset, empty or not absolute; the real user id;
// the clock.
TrashSettings DefaultTrashSettings();

// `path` as the Path key of a .trashinfo file holds it: every byte but the
// letters, digits, "-", ".", "_", "~" and "/" written %XX.
std::string TrashInfoPath(std::string_view path);

class Trash {
 public:
  explicit Trash(TrashSettings settings);
  ~Trash();
  Trash(const Trash&) = delete;
  Trash& operator=(const Trash&) = delete;

  // Finds the trash of every entry's mount, making the directories the
  // rules call for; fails, naming an entry that can have none, and then
  // nothing is to be moved. An entry no longer found where the scan saw
  // it is passed over: Move reports it.
  Status Prepare(const Tree& tree, const std::vector<NodeId>& entries);

  // Moves `entry`, whose trash Prepare found, and tells `control` (when
  // given) its figures once it is gone. The result reads as a delete's:
  // success when the entry went (or was gone already), else why it stays,
  // as "trash PATH: reason"; a move is never stopped halfway.
  RemoveResult Move(const Tree& tree, NodeId entry, RemoveControl* control = nullptr);

 private:
  struct Place {
    int files = -1;
    int info = -1;
    // "" for the home trash, whose info files hold absolute paths; else
    // the mount's top directory, to which they are relative.
    std::string topdir;
  };

  // The trash for the mount `mount` that the directory `dir` lies on.
  Status FindPlace(int dir, uint64_t mount, const std::string& entry_path);
  // The home trash, when it lies on `mount`: true with its place made.
  bool HomePlace(uint64_t mount, Place* place);
  // The trash in the top directory of the mount that `dir` lies on.
  Status TopPlace(int dir, uint64_t mount, Place* place);
  // files/ and info/ in the trash directory `trash`, made when missing.
  bool OpenInside(int trash, uint64_t mount, Place* place);

  TrashSettings settings_;
  std::map<uint64_t, Place> places_;  // by mount id
  std::vector<std::string> mount_points_;
  bool mounts_read_ = false;
};

}  // namespace tarvex::node
