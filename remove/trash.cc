/*
 * Moves scanned entries into a trash laid out the freedesktop way, one rename per entry. Prepare
 * reads the mount list once, opens each entry's parent and, for each mount id not seen before,
 * finds a trash through HomePlace or else TopPlace, keeping its files/ and info/ descriptors in
 * places_ by mount. Move then finds the entry again, checks its kind and mounts against the scan,
 * claims NAME.trashinfo with O_EXCL and renames the entry into files/ without replacing anything.
 * Move refuses an entry whose parent's mount Prepare has not seen. Where, filled by StatAt, is the
 * record by which mounts and owners are compared.
 */
#include "remove/trash.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

#include "remove/open_by_names.h"

namespace tarvex::node {

namespace {

// O_NOFOLLOW makes opening fail when the name is a symbolic link, so a link never serves as a
// trash directory or a step towards one.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::string_view kInfoSuffix = ".trashinfo";
// The longest file name in bytes; FitName keeps "NAME.N.trashinfo" within it.
constexpr size_t kNameMax = 255;
// Names tried in one trash before giving up: NAME, NAME.2, NAME.3, ...
constexpr int kMaxTries = 10000;

constexpr const char* kNoTrash = "no trash on its file system";

// What statx tells of an entry, with its mount: the mount id where the
// kernel gives it (so that two mounts of one file system differ), else the
// device.
struct Where {
  uint64_t mount = 0;
  uint64_t dev = 0;
  uint64_t ino = 0;
  mode_t mode = 0;
  uid_t uid = 0;
};

// Fills `out` from statx of `name` in `dir`, neither following a final link nor triggering an
// automount; false with errno set when statx fails.
bool StatAt(int dir, const char* name, int flags, Where* out) {
  struct statx sx;
  if (statx(dir, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
            STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MNT_ID, &sx) != 0) {
    return false;
  }
  // Major in the upper 32 bits, minor in the lower: device 8:1 becomes 0x800000001.
  out->dev = (uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
  // Without a mount id from the kernel, the device with bit 63 set is used, so entries on one
  // device still compare equal.
  out->mount = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : out->dev | (uint64_t{1} << 63);
  out->ino = sx.stx_ino;
  out->mode = sx.stx_mode;
  out->uid = sx.stx_uid;
  return true;
}

// With AT_EMPTY_PATH and "", statx describes the descriptor itself.
bool StatFd(int fd, Where* out) { return StatAt(fd, "", AT_EMPTY_PATH, out); }

// The path the kernel knows an open directory by, "" when it cannot say
// (no /proc, or the directory is gone).
std::string PathOf(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(4096, '\0');
  for (;;) {
    // readlink does not end the text with a NUL; a result filling the whole buffer may be cut, so
    // the buffer doubles (4096, 8192, ...) and it tries again.
    const ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // A target that is not absolute, or ends in " (deleted)", is no usable path.
  if (buf.empty() || buf[0] != '/' || buf.ends_with(" (deleted)")) return {};
  return buf;
}

std::string Join(const std::string& dir, std::string_view name) {
  // Join("/", "x") gives "/x", not "//x".
  return (dir == "/" ? dir : dir + "/") + std::string(name);
}

// A directory `name` in `dir`, made with mode 0700 when missing: its
// descriptor, or -1 when it is missing and cannot be made, or is a link.
int OpenOrMake(int dir, const char* name) {
  // EEXIST is accepted so an existing directory is reused; the openat then fails on a link or a
  // non-directory.
  if (mkdirat(dir, name, 0700) != 0 && errno != EEXIST) return -1;
  return openat(dir, name, kDirFlags);
}

// The mount points in /proc/self/mountinfo (the fifth field, with its
// octal escapes undone).
std::vector<std::string> MountPoints() {
  std::vector<std::string> out;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    size_t at = 0;
    // Fields are separated by single spaces; after four of them `at` is the start of the fifth, so
    // "36 35 98:0 /a /mnt rw" yields "/mnt". Lines with fewer fields are skipped.
    for (int field = 0; field < 4 && at != std::string::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) continue;
    const std::string_view raw =
        std::string_view(line).substr(at, line.find(' ', at) - at);
    std::string point;
    for (size_t i = 0; i < raw.size(); ++i) {
      // Three octal digits after a backslash make one byte: "\040" gives (0<<6)|(4<<3)|0 = 32, a
      // space.
      if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '3') {
        point += static_cast<char>(((raw[i + 1] - '0') << 6) | ((raw[i + 2] - '0') << 3) |
                                   (raw[i + 3] - '0'));
        i += 3;
      } else {
        point += raw[i];
      }
    }
    out.push_back(std::move(point));
  }
  return out;
}

// `name` cut so that "NAME<suffix>.trashinfo" is a valid file name, at the
// start of a UTF-8 character.
std::string FitName(std::string_view name, std::string_view suffix) {
  // 255 less 10 for ".trashinfo" less the suffix: 245 for the first name, 243 for ".2".
  const size_t room = kNameMax - kInfoSuffix.size() - suffix.size();
  if (name.size() <= room) return std::string(name) + std::string(suffix);
  // `cut` backs up over continuation bytes (10xxxxxx), so the kept prefix ends before a whole
  // character: 244 'n' then two two-byte "é" cut at 245 lands inside the first "é" and backs up to
  // 244.
  size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut)) + std::string(suffix);
}

// Local time with no zone, as YYYY-MM-DDThh:mm:ss.
std::string DeletionDate(time_t when) {
  struct tm local;
  char text[32];
  if (localtime_r(&when, &local) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0) {
    return "1970-01-01T00:00:00";
  }
  return text;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried; a write of zero bytes counts as failure, so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// renameat that never replaces an entry at `to`: EEXIST when there is one.
int RenameNoReplace(int from_dir, const char* from, int to_dir, const char* to) {
  // With RENAME_NOREPLACE the kernel makes the check and the rename one step.
  if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means the flag is not supported; any other error is returned as it is.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a look first, then the rename.
  struct stat st;
  if (fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return renameat(from_dir, from, to_dir, to);
}

// Whether a node's kind and what is on disk now agree: a directory must
// still be one, a file still a regular file; anything else (a link, an
// entry that could not be listed) may be anything but a regular file.
const char* KindChange(PathNodeType type, mode_t mode) {
  if (type == NodeDir && !S_ISDIR(mode)) return "no longer a directory: left alone";
  if (type == NodeFile && !S_ISREG(mode)) return "no longer a regular file: left alone";
  if (type != NodeDir && type != NodeFile && S_ISREG(mode)) return "a regular file now: left alone";
  return nullptr;
}

}  // namespace

// XDG_DATA_HOME is used only when absolute; else HOME, else the home directory in the user's
// passwd entry.
TrashSettings DefaultTrashSettings() {
  TrashSettings s;
  s.uid = getuid();
  s.now = [] { return time(nullptr); };
  const char* data = getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') {
    s.home_trash = std::string(data) + "/Trash";
    return s;
  }
  std::string home;
  if (const char* h = getenv("HOME"); h != nullptr && h[0] == '/') {
    home = h;
  } else {
    struct passwd pw;
    struct passwd* found = nullptr;
    // When the entry's strings do not fit, getpwuid_r fails, home stays empty and there is no home
    // trash.
    std::vector<char> buf(16384);
    if (getpwuid_r(s.uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        pw.pw_dir != nullptr && pw.pw_dir[0] == '/') {
      home = pw.pw_dir;
    }
  }
  // An empty home leaves home_trash "", so HomePlace declines and each mount's top trash is used.
  if (!home.empty()) s.home_trash = Join(home, ".local/share/Trash");
  return s;
}

// Each byte is judged alone, so a multibyte character becomes one %XX per byte: "é" gives
// "%C3%A9".
std::string TrashInfoPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~' || b == '/') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

Trash::Trash(TrashSettings settings) : settings_(std::move(settings)) {
  // A default clock, so Move can always call now.
  if (!settings_.now) settings_.now = [] { return time(nullptr); };
}

// Only places stored by FindPlace are here, and each holds both descriptors.
Trash::~Trash() {
  for (auto& [mount, place] : places_) {
    if (place.files >= 0) close(place.files);
    if (place.info >= 0) close(place.info);
  }
}

Status Trash::Prepare(const Tree& tree, const std::vector<NodeId>& entries) {
  // The mount list is read once, at the first Prepare; Move's check for held mount points uses
  // this snapshot.
  if (!mounts_read_) {
    mount_points_ = MountPoints();
    mounts_read_ = true;
  }
  for (const NodeId entry : entries) {
    std::string failure;
    // An entry no longer where the scan saw it is left to Move, which
    // reports it; it does not keep the others from the trash.
    const int parent = OpenEntryParent(tree, entry, "trash", &failure);
    if (parent < 0) continue;
    Where where;
    Status st;
    if (!StatFd(parent, &where)) {
      st = Status::FromErrno("trash " + tree.Path(entry), errno);
    } else if (!places_.contains(where.mount)) {
      st = FindPlace(parent, where.mount, tree.Path(entry));
    }
    close(parent);
    // The first failure ends Prepare; places found before it stay.
    if (!st.ok()) return st;
  }
  return Status();
}

Status Trash::FindPlace(int dir, uint64_t mount, const std::string& entry_path) {
  Place place;
  // The home trash is preferred; a top trash is sought only when it is on another mount or
  // unusable.
  if (!HomePlace(mount, &place)) {
    if (Status st = TopPlace(dir, mount, &place); !st.ok()) {
      return Status::Error("trash " + entry_path + ": " + kNoTrash + ": " + st.Text());
    }
  }
  // The map now owns the place's descriptors, closed by the destructor.
  places_[mount] = place;
  return Status();
}

bool Trash::HomePlace(uint64_t mount, Place* place) {
  const std::string& home = settings_.home_trash;
  if (home.empty() || home[0] != '/') return false;
  // The nearest directory of the way to it that exists tells its mount;
  // what is missing below it is made there.
  std::vector<std::string> missing;
  std::string at = home;
  int fd = -1;
  for (;;) {
    // Walks up from the home trash until a directory opens: for "/t/data/Trash" with only /t
    // there, missing gets "Trash" then "data" and `at` ends at "/t".
    fd = open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Stops on success, on an error other than ENOENT, or at "/".
    if (fd >= 0 || errno != ENOENT || at == "/") break;
    const size_t slash = at.rfind('/');
    missing.push_back(at.substr(slash + 1));
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
  if (fd < 0) return false;
  Where where;
  // Nothing is made unless the nearest existing directory is on the entry's mount.
  if (!StatFd(fd, &where) || where.mount != mount) {
    close(fd);
    return false;
  }
  // Reversed, the missing names are made shallowest first, each with mode 0700, each opened
  // without following a link.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Doubled or trailing slashes leave empty names, which are skipped.
    if (it->empty()) continue;
    const int next = OpenOrMake(fd, it->c_str());
    close(fd);
    fd = next;
    if (fd < 0) return false;
  }
  const bool ok = OpenInside(fd, mount, place);
  close(fd);
  // An empty topdir marks the home trash, so Move records absolute paths.
  if (ok) place->topdir.clear();
  return ok;
}

Status Trash::TopPlace(int dir, uint64_t mount, Place* place) {
  // Up by ".." while the mount stays the same: the last directory on it
  // is its top.
  int top = dup(dir);
  if (top < 0) return Status::FromErrno("dup", errno);
  for (;;) {
    Where here;
    Where up_where;
    const int up = openat(top, "..", kDirFlags);
    if (up < 0) break;
    // Stops when ".." is on another mount, or is the directory itself, as at "/".
    if (!StatFd(top, &here) || !StatFd(up, &up_where) || up_where.mount != mount ||
        (up_where.dev == here.dev && up_where.ino == here.ino)) {
      close(up);
      break;
    }
    close(top);
    top = up;
  }
  // Only a descriptor is at hand, so the path comes from /proc.
  place->topdir = PathOf(top);
  if (place->topdir.empty()) {
    close(top);
    return Status::Error("cannot tell where its file system is mounted");
  }
  const std::string uid = std::to_string(settings_.uid);
  // An administrator's .Trash, shared, with the sticky bit, holds one
  // directory per user.
  Where shared;
  // Not followed: .Trash must be a real directory with the sticky bit.
  if (StatAt(top, ".Trash", 0, &shared) && S_ISDIR(shared.mode) && (shared.mode & S_ISVTX) != 0) {
    const int fd = openat(top, ".Trash", kDirFlags);
    const int own = fd >= 0 ? OpenOrMake(fd, uid.c_str()) : -1;
    if (fd >= 0) close(fd);
    Where w;
    // The per-user directory must be the user's own and on this mount; otherwise the search falls
    // through to .Trash-$uid.
    const bool ok = own >= 0 && StatFd(own, &w) && w.uid == settings_.uid && w.mount == mount &&
                    OpenInside(own, mount, place);
    if (own >= 0) close(own);
    if (ok) {
      close(top);
      return Status();
    }
  }
  const std::string name = ".Trash-" + uid;
  const int own = OpenOrMake(top, name.c_str());
  // errno is kept before close can change it.
  const int err = errno;
  close(top);
  if (own < 0) {
    return Status::FromErrno(Join(place->topdir, name),
                             err == ELOOP || err == ENOTDIR ? ENOTDIR : err);
  }
  Where w;
  Status st;
  if (!StatFd(own, &w) || w.uid != settings_.uid) {
    st = Status::Error(Join(place->topdir, name) + " is not the user's own");
  } else if (w.mount != mount) {
    st = Status::Error(Join(place->topdir, name) + " is on another file system");
  } else if (!OpenInside(own, mount, place)) {
    st = Status::FromErrno(Join(place->topdir, name), errno);
  }
  close(own);
  return st;
}

// Both directories must be the user's and on `mount`; on failure both are closed and errno kept
// for TopPlace's message.
bool Trash::OpenInside(int trash, uint64_t mount, Place* place) {
  const int files = OpenOrMake(trash, "files");
  const int info = files >= 0 ? OpenOrMake(trash, "info") : -1;
  Where f;
  Where i;
  if (info < 0 || !StatFd(files, &f) || !StatFd(info, &i) || f.mount != mount ||
      i.mount != mount || f.uid != settings_.uid || i.uid != settings_.uid) {
    const int err = errno;
    if (files >= 0) close(files);
    if (info >= 0) close(info);
    errno = err;
    return false;
  }
  // The place gets descriptors only when both passed.
  place->files = files;
  place->info = info;
  return true;
}

RemoveResult Trash::Move(const Tree& tree, NodeId entry, RemoveControl* control) {
  RemoveResult out;
  const std::string path = tree.Path(entry);
  // Sets the status and returns `out`, with `reached` as set so far.
  auto fail = [&](std::string_view why) {
    out.status = Status::Error("trash " + path + ": " + std::string(why));
    return out;
  };
  std::string failure;
  const int parent = OpenEntryParent(tree, entry, "trash", &failure);
  if (parent < 0) {
    out.status = Status::Error(failure);
    return out;
  }
  // Closes the parent on every return below.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{parent};
  out.reached = true;
  const std::optional<std::string_view> name_view = EntryName(tree, entry);
  if (!name_view) return fail("not found from the top of the tree");
  const std::string name(*name_view);
  if (control != nullptr && control->CurrentWanted()) control->SetCurrent(path);

  Where dir;
  Where where;
  if (!StatFd(parent, &dir)) return fail(std::strerror(errno));
  if (!StatAt(parent, name.c_str(), 0, &where)) {
    if (errno != ENOENT) return fail(std::strerror(errno));
    // ENOENT counts as success: the entry is already gone.
    return out;  // nothing left to move: gone
  }
  if (const char* change = KindChange(tree.Type(entry), where.mode)) return fail(change);
  // The place is found by the parent's mount, as Prepare stored it.
  const auto place_it = places_.find(dir.mount);
  if (place_it == places_.end()) return fail("on another file system than when asked: left alone");
  const Place& place = place_it->second;
  // An entry on another mount than its parent is a mount point itself.
  if (where.mount != dir.mount) return fail("a mount point: left alone");
  const std::string parent_path = PathOf(parent);
  if (parent_path.empty()) return fail("cannot tell its path");
  const std::string original = Join(parent_path, name);
  if (S_ISDIR(where.mode)) {
    // Only mount points strictly below count: "/x/d" holds "/x/d/m" but not "/x/dd".
    const bool holds_mount = std::any_of(mount_points_.begin(), mount_points_.end(),
                                         [&](const std::string& m) {
                                           return m.size() > original.size() &&
                                                  m.starts_with(original) &&
                                                  m[original.size()] == '/';
                                         });
    if (holds_mount) return fail("holds a mount point: left alone");
  }
  std::string recorded = original;
  if (!place.topdir.empty()) {
    // In a top trash the path is recorded relative to the top: topdir "/mnt" and "/mnt/sub/g h"
    // give "sub/g h", written "sub/g%20h".
    if (place.topdir != "/" && !(original.starts_with(place.topdir + "/"))) {
      return fail("not below the top of its file system");
    }
    // For topdir "/" only the leading slash is dropped.
    recorded = original.substr(place.topdir == "/" ? 1 : place.topdir.size() + 1);
  }
  const std::string info_text = "[Trash Info]\nPath=" + TrashInfoPath(recorded) +
                                "\nDeletionDate=" + DeletionDate(settings_.now()) + "\n";

  struct stat before;
  // Measured before the rename, so the parent's change in size and its new mtime can be reported.
  const bool measured = fstat(parent, &before) == 0;
  for (int i = 1; i <= kMaxTries; ++i) {
    // The first try is the name itself, then NAME.2, NAME.3, and so on.
    const std::string candidate = FitName(name, i == 1 ? "" : "." + std::to_string(i));
    const std::string info_name = candidate + std::string(kInfoSuffix);
    // O_EXCL claims the info name; EEXIST moves on to the next number.
    const int info = openat(place.info, info_name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (info < 0) {
      if (errno == EEXIST) continue;
      return fail(std::string("its trash: ") + std::strerror(errno));
    }
    const bool written = WriteAll(info, info_text);
    const int write_err = errno;
    // A failed close also fails the move; the info file is removed, so no info is left without its
    // entry.
    if (close(info) != 0 || !written) {
      const int err = written ? errno : write_err;
      unlinkat(place.info, info_name.c_str(), 0);
      return fail(std::string("its trash: ") + std::strerror(err));
    }
    if (RenameNoReplace(parent, name.c_str(), place.files, candidate.c_str()) != 0) {
      const int err = errno;
      unlinkat(place.info, info_name.c_str(), 0);
      // files/ holds that name without the info: the info is removed and the next number tried.
      if (err == EEXIST) continue;  // a file without its info: another name
      if (err == ENOENT) return out;  // gone meanwhile
      if (err == EXDEV) return fail("on another file system than its trash: left alone");
      if (err == EBUSY) return fail("a mount point: left alone");
      return fail(std::strerror(err));
    }
    struct stat after;
    // Figures are set only when both fstat calls worked.
    if (measured && fstat(parent, &after) == 0) {
      out.parent_length_change = after.st_size - before.st_size;
      out.parent_mtime = after.st_mtim.tv_sec;
    }
    if (control != nullptr) {
      // Count and disk usage or apparent size, as control asks.
      control->Add(tree.Count(entry), control->CountsDisk() ? tree.DiskUsage(entry) : tree.Size(entry));
    }
    return out;
  }
  return fail("too many entries of that name in its trash");
}

}  // namespace tarvex::node
