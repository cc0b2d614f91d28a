// 'i' on the browser: the details of the selected entry.
#include "tui/details_dialog.h"

#include <grp.h>
#include <pwd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "term/text.h"
#include "tui/dialog_text.h"
#include "tui/duration_text.h"
#include "tui/ui.h"
#include "utils/size_text.h"

namespace tarvex::tui {

namespace {

constexpr const char* kNotInSnapshot = "not recorded in a snapshot";

// A figure in bytes and as the browser shows it: "1048576 bytes (1.0 MiB)".
std::string BytesText(int64_t bytes) {
  return std::to_string(bytes) + (bytes == 1 ? " byte (" : " bytes (") + utils::SizeText(bytes) + ")";
}

// The name a passwd or group lookup gives, through the re-entrant calls
// with a buffer grown until it fits; empty when there is none.
template <typename Entry, typename Id, typename Lookup>
std::string LookUpName(Id id, Lookup lookup) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
  for (;;) {
    Entry entry;
    Entry* found = nullptr;
    const int err = lookup(id, &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err != 0 || found == nullptr) return {};
    if constexpr (std::is_same_v<Entry, struct passwd>) {
      return found->pw_name != nullptr ? found->pw_name : "";
    } else {
      return found->gr_name != nullptr ? found->gr_name : "";
    }
  }
}

std::string NameAndNumber(const std::string& name, unsigned long number) {
  return name.empty() ? std::to_string(number) : name + " (" + std::to_string(number) + ")";
}

}  // namespace

std::string ModeText(mode_t mode) {
  std::string text = "?rwxrwxrwx";
  switch (mode & S_IFMT) {
    case S_IFREG: text[0] = '-'; break;
    case S_IFDIR: text[0] = 'd'; break;
    case S_IFLNK: text[0] = 'l'; break;
    case S_IFCHR: text[0] = 'c'; break;
    case S_IFBLK: text[0] = 'b'; break;
    case S_IFIFO: text[0] = 'p'; break;
    case S_IFSOCK: text[0] = 's'; break;
    default: break;
  }
  const mode_t bits[] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                         S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
  for (size_t i = 0; i < 9; ++i) {
    if (!(mode & bits[i])) text[i + 1] = '-';
  }
  // The special bits take the place of x, in capitals where x is off.
  auto special = [&](size_t at, mode_t bit, char letter) {
    if (mode & bit) text[at] = text[at] == 'x' ? letter : static_cast<char>(letter - 'a' + 'A');
  };
  special(3, S_ISUID, 's');
  special(6, S_ISGID, 's');
  special(9, S_ISVTX, 't');
  return text;
}

std::string OwnerText(uid_t uid) {
  return NameAndNumber(LookUpName<struct passwd>(uid, getpwuid_r), uid);
}

std::string GroupText(gid_t gid) {
  return NameAndNumber(LookUpName<struct group>(gid, getgrgid_r), gid);
}

std::string DetailsText(const Details& d, int width) {
  std::vector<std::string> lines = {term::FitMiddle(d.path, width)};
  // Each field a line: its label, then its value cut to what is left.
  auto field = [&](const char* label, const std::string& value) {
    const std::string head = std::string(label) + std::string(13 - std::string(label).size(), ' ');
    lines.push_back(head + term::FitMiddle(value, std::max(width - 13, 1)));
  };
  field("Kind:", KindText(d.type));
  field("Size:", BytesText(d.size));
  field("Disk usage:", d.disk ? BytesText(*d.disk) : kNotInSnapshot);
  field("Items:", std::to_string(d.count));
  if (d.mtime) field("Modified:", DateText(*d.mtime));
  if (!d.status) {
    field("On disk:", d.status_failure);
  } else {
    const struct stat& st = *d.status;
    if (!d.mtime) field("Modified:", DateText(st.st_mtim.tv_sec) + " (on disk)");
    field("Owner:", d.owner);
    field("Group:", d.group);
    field("Permissions:", ModeText(st.st_mode));
    field("Inode:", std::to_string(st.st_ino));
    field("Links:", std::to_string(st.st_nlink));
    field("Device:", std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
  }
  lines.push_back("");
  lines.push_back("Any key closes this box");
  return BlockText(lines, width);
}

void DetailsDialog::Draw(term::Screen& screen) {
  // The border and a blank on either side take four columns.
  const int third = ComputeLayout("", screen.width(), 0).text_width;
  const int most = std::max(screen.width() - 4, third);
  // Every line is padded to the widest, which is at most `most`.
  std::string text = DetailsText(details_, most);
  SetTextWidth(std::max(third, term::DisplayWidth(text.substr(0, text.find('\n')))));
  SetText(std::move(text));
  Modal::Draw(screen);
}

void UI::showDetails() {
  const PathNode entry = nodes[static_cast<size_t>(list->GetCurrentItem())];
  Details d;
  d.path = entry.GetPath();
  d.type = entry.GetType();
  d.size = entry.GetSize();
  if (node->DiskUsageRecorded()) d.disk = entry.GetDiskUsage();
  d.count = entry.GetCount();
  if (node->HasMtimes() && entry.GetMtime() != node::kNoMtime) d.mtime = entry.GetMtime();
  struct stat st;
  if (Status found = node->StatOnDisk(entry, &st); found.ok()) {
    d.status = st;
    d.owner = OwnerText(st.st_uid);
    d.group = GroupText(st.st_gid);
  } else {
    // Said of the entry itself, the reason alone; of a directory above it,
    // with that directory's path.
    d.status_failure = found.Text();
    if (d.status_failure.compare(0, d.path.size() + 2, d.path + ": ") == 0) {
      d.status_failure.erase(0, d.path.size() + 2);
    }
  }
  auto dialog = std::make_shared<DetailsDialog>(std::move(d));
  // Any key closes it, and goes no further: the browser is as it was.
  dialog->SetKeyCapture([this](const term::KeyEvent&) {
    app->SetRoot(main, true);
    return std::nullopt;
  });
  app->SetRoot(dialog, false);
}

}  // namespace tarvex::tui
