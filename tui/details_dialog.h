// DetailsDialog: what is known of one entry ('i'), in a box in the middle
// of the screen: the tree's figures and the entry's status on disk now.
//
// Ownership: the dialog keeps copies of the texts it shows and refers to no
// node, so it stays valid whatever happens to the tree.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "term/modal.h"
#include "term/screen.h"
#include "tree/tree.h"

namespace tarvex::tui {

// What the box shows.
struct Details {
  std::string path;
  node::PathNodeType type = node::NodeFile;
  int64_t size = 0;
  std::optional<int64_t> disk;   // none after a load: a snapshot does not record it
  int64_t count = 0;             // the entry and everything below it
  std::optional<int64_t> mtime;  // the tree's newest time, in seconds, when it records one
  // The status on disk now, or why there is none ("no longer on disk").
  std::optional<struct stat> status;
  std::string status_failure;
  // The owner and the group of the status (OwnerText, GroupText).
  std::string owner;
  std::string group;
};

// The box's text for a text area `width` columns wide: the path, cut in the
// middle, then one field a line, each value cut in the middle to fit,
// padded to one width so that the dialog, which centres each row, shows
// them as one left-aligned block.
std::string DetailsText(const Details& d, int width);

// Permissions as ls shows them: the kind, then rwx for the owner, the group
// and others, with s, S, t and T for the set-user-ID, set-group-ID and
// sticky bits ("-rwxr-x---", "drwxrwxrwt").
std::string ModeText(mode_t mode);

// "name (number)", or the number alone when the system knows no name.
std::string OwnerText(uid_t uid);
std::string GroupText(gid_t gid);

class DetailsDialog : public term::Modal {
 public:
  explicit DetailsDialog(Details details) : details_(std::move(details)) {}

  // Lays the text out as wide as its widest line, up to the screen's width
  // (never narrower than other dialogs), then draws as a Modal does.
  void Draw(term::Screen& screen) override;

 private:
  Details details_;
};

}  // namespace tarvex::tui
