// NodeManager: the one object through which the interface reaches the tree.
//
// Ownership: the manager owns the tree (every node, through its Tree) for
// the whole run; the PathNode handles it gives out stay valid until the
// next Scan, Refresh, load or Delete that changes the tree (and changes
// Generation).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remove/remove_control.h"
#include "remove/trash.h"
#include "tree/node.h"
#include "scan/scan_control.h"
#include "snapshot/ncdu_writer.h"
#include "scan/scan_options.h"
#include "tree/sorted_children.h"
#include "tree/tree.h"
#include "utils/status.h"

namespace tarvex::node {

inline constexpr const char* kSnapshotFile = "saved.json.gz";

// Why Delete refuses.
inline constexpr const char* kDeleteReadOnly = "read-only: nothing is deleted";
inline constexpr const char* kDeleteFromSnapshot =
    "the tree comes from a snapshot: scan before deleting";
inline constexpr const char* kDeleteRoot = "you can't delete the root";
inline constexpr const char* kDeleteNotInTree = "that entry is not in the tree";
inline constexpr const char* kGoneFromDisk = "no longer on disk";
// Why GoIn and Delete refuse an entry of the baseline that is gone.
inline constexpr const char* kGoneEntry = "that entry is gone since the baseline";

class Baseline;

// What Delete does with the entries: removes them from disk, or moves them
// to the trash (remove/trash.h).
enum class Disposal { kDelete, kTrash };

// The marked entries together, each entry counted once however many marks
// lie above it.
struct MarkedTotals {
  int64_t marks = 0;  // every mark
  int64_t size = 0;   // apparent size
  int64_t disk = 0;   // disk usage, each file counted once among them all
  int64_t count = 0;  // item count
};

class NodeManager {
 public:
  NodeManager();
  ~NodeManager();

  // Sets the root's path, unchanged; true when it names a directory.
  bool SetRootPath(std::string_view path);
  bool VaildRoot() const;

  // The settings that every later scan (Scan, ScanNewRoot, Refresh) follows.
  void SetScanOptions(ScanOptions options) { options_ = std::move(options); }
  const ScanOptions& GetScanOptions() const { return options_; }

  // Builds the whole tree below the root anew; `current` becomes the root.
  // The old tree stays until the new one is complete, and stays whole when
  // the scan fails or `control` stops it.
  Status Scan(ScanControl* control = nullptr);
  // Scan with `path` as the root's path, which the root takes only when
  // the scan succeeds.
  Status ScanNewRoot(std::string_view path, ScanControl* control = nullptr);
  // Scans the current directory again and corrects every ancestor's
  // totals; at the root this is a full scan. All or nothing, like Scan.
  Status Refresh(ScanControl* control = nullptr);

  Status GoIn(std::string_view pathName);
  // The same with the child itself, as a row of the browser holds it: no
  // search among a million children.
  Status GoIn(PathNode child);
  Status GoOut();
  // Makes `dir`, a directory of the tree, the current node, wherever it is.
  Status GoTo(PathNode dir);
  // The `n` largest files anywhere below `dir` (tree/largest_files.h).
  std::vector<PathNode> LargestFiles(PathNode dir, size_t n, bool disk) const;

  // The children of `current`, largest first; equal sizes by path,
  // the greater path (in unsigned byte order) first.
  std::vector<PathNode> GetChildrenWithSorted() const;
  PathNode GetCurrentNode() const { return {tree_.get(), current_}; }
  // Duration of the last successful scan, in nanoseconds.
  int64_t GetScanTime() const { return scan_time_; }
  // What the last successful Scan, ScanNewRoot, Refresh or load reports
  // although it succeeded, for the error line: "<path> no longer exists"
  // when Refresh found the current directory gone, "N entries could not be
  // read" when the status or the listing of some entries failed, why the
  // comparison with the baseline ended, else empty.
  const std::string& ScanNotice() const { return scan_notice_; }
  PathNode Root() const { return {tree_.get(), 0}; }

  // Takes `tree`, whose node 0 is its top, as the whole tree, as a scan of
  // `scan_time` nanoseconds would leave it: for tests and benchmarks that
  // build their trees in memory.
  void ReplaceTree(Tree tree, int64_t scan_time = 0);

  // Changes whenever the tree does (a scan, a refresh, a load, a delete, a
  // new tree): what was read from it, node numbers included, is then stale.
  uint64_t Generation() const { return generation_; }
  // True while the tree is one loaded from a snapshot, which records no
  // disk usage (every node's is 0) and need not match the disk. A scan of
  // the whole tree ends it.
  bool FromSnapshot() const { return from_snapshot_; }
  // True while every node's modification time is recorded (PathNode::
  // GetMtime): after a scan of the whole tree; false for a tree loaded
  // from a tarvex snapshot, which does not carry times.
  bool HasMtimes() const { return tree_->HasMtimes(); }
  // True while the tree records disk usage: after a scan, and after a load
  // of an ncdu export; this program's own snapshots record none.
  bool DiskUsageRecorded() const { return disk_recorded_; }

  // Snapshot of the whole tree in "saved.json.gz" in the working directory.
  Status SaveToFile() const;
  Status LoadFromFile();
  // The same with a file named on the command line: saved in gzip form,
  // byte for byte what SaveToFile writes; loaded from gzip or plain JSON,
  // "-" being standard input. A load shows the loaded tree from its top.
  Status SaveToPath(const std::string& path) const;
  Status LoadFromPath(const std::string& path);
  // The whole tree in ncdu's export format (snapshot/ncdu_writer.h) at
  // `path`, "-" being standard output; a file appears whole or not at all.
  Status ExportNcdu(const std::string& path, NcduExportInfo info) const;

  // Comparison with an earlier snapshot, the baseline (manager/baseline.h).
  // Entries match by their paths below the two tops. The baseline's
  // entries that are gone are gone nodes: outside every child list, so
  // that they change no total or count, sized 0, and listed by
  // GoneChildren; GoIn and Delete refuse them.
  //
  // Reads the snapshot in the file at `path` (gzip or plain, as
  // LoadFromPath reads it; its date is the file's modification time). The
  // tree held now is compared with it at once, or the first one scanned or
  // loaded when there is none yet. Every whole new tree after that (a scan
  // from the top, a load) is compared with the file read again; when that
  // fails the comparison ends, and ScanNotice says why. On failure nothing
  // changes.
  Status SetBaseline(const std::string& path);
  // True from a successful SetBaseline until the comparison ends.
  bool HasBaseline() const;
  // The baseline file's path and modification time (seconds since the
  // epoch).
  const std::string& BaselinePath() const;
  int64_t BaselineDate() const;
  // The size the baseline gives the node's entry; 0 when it is new.
  int64_t BaselineSize(PathNode node) const;
  // The node's size less its size then, held at the 64-bit limits: its own
  // size for a new one, less its size then for a gone one.
  int64_t Change(PathNode node) const;
  // The node's entry is not in the baseline / is gone since.
  bool IsNew(PathNode node) const;
  bool IsGone(PathNode node) const;
  // The gone entries of the directory `dir`, in no defined order.
  std::vector<PathNode> GoneChildren(PathNode dir) const;
  // What the browser's rows of `dir` take from the baseline: its gone
  // entries and the sizes then (tree/sorted_children.h); nothing without
  // a baseline.
  Earlier RowsOf(PathNode dir) const;
  // Bytes the baseline holds beside the tree (its gone nodes are in it).
  size_t BaselineBytes() const;

  // The entry on disk now, reached by names from the top of the tree and
  // following no symbolic link (remove/open_by_names.h): StatOnDisk reads
  // the status of `entry` in its parent directory (a link's own);
  // OpenOnDisk opens the directory `dir`. A failure names the path and
  // why; an entry no longer there gives kGoneFromDisk.
  Status StatOnDisk(PathNode entry, struct stat* out) const;
  Status OpenOnDisk(PathNode dir, int* fd) const;

  // Deleting from disk (node/remove.h) is off while read-only is set.
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  bool ReadOnly() const { return read_only_; }
  // Why Delete would refuse `entry`: read-only, a tree loaded from a
  // snapshot (the disk need not match it), the root, a node not in the tree.
  Status CanDelete(PathNode entry) const;
  // Removes `entry` and everything below it that the tree holds from disk,
  // then from the tree, with its figures taken off every ancestor. When
  // something stays on disk, what could go is gone, the entry is scanned
  // again so that the tree shows what is left, and the first failure is
  // returned. A directory shown inside the entry gives way to the entry's
  // parent, or to the entry when it stays.
  Status Delete(PathNode entry);
  // Deletes or moves to the trash every entry of `entries`, an entry below
  // another one going with it, one after the other in the order given.
  // Refused as a whole when CanDelete refuses any of them, and for the
  // trash when one of them can have none (nothing is moved then). Each
  // entry that goes leaves the tree with its figures, as Delete does; one
  // met in another state than the scan saw is left alone, and the first
  // such failure is returned. `control` watches and stops it: stopped in
  // the middle of an entry, the entry is scanned again (unless abandoned),
  // so that the tree shows what is left.
  Status Delete(const std::vector<PathNode>& entries, Disposal how,
                RemoveControl* control = nullptr);
  // Where the trash is looked for; the environment's (DefaultTrashSettings)
  // unless set.
  void SetTrashSettings(TrashSettings settings) { trash_settings_ = std::move(settings); }

  // Marks: entries chosen for a later Delete. They hold while the tree
  // changes elsewhere, and go with their nodes: a scan or a load clears
  // them all, a refresh those below the directory, a delete those it
  // removes.
  void ToggleMark(PathNode entry);
  bool Marked(PathNode entry) const;
  void ClearMarks() {
    marks_.clear();
    ++marks_version_;
  }
  bool HasMarks() const { return !marks_.empty(); }
  // The marked entries, none of them below another, by path.
  std::vector<PathNode> MarkedTops() const;
  MarkedTotals GetMarkedTotals() const;

 private:
  // Loads into a tree of its own with `load`, which then replaces the tree
  // whole and is shown from its top; the old tree stays when the load
  // fails. A snapshot holds no scan time, so the last scan's stays.
  Status LoadAside(const std::function<Status(PathNode)>& load);
  // Compares the whole tree, new from a scan or a load, with the baseline;
  // returns what the user is to be told when that failed.
  std::string CompareWholeTree();
  // Ends the comparison because of `why`; returns the notice.
  std::string DropBaseline(const std::string& why);
  // Drops the detached nodes once they are a noticeable part of the tree.
  void CompactWhenWorthIt();
  // After a change of the tree: drops the marks of nodes no longer in it
  // and compacts when worth it, unless a Delete of several entries holds
  // both until its end (their numbers must stay).
  void AfterChange();
  void PruneMarks();
  // Refresh of the directory `id`, which need not be the one shown.
  Status RescanNode(NodeId id, ScanControl* control);
  // Scans the entry `id` again after a removal left some or all of it;
  // a directory shown inside it gives way to it. A failing rescan (out of
  // memory) is not told: the removal's failure is what matters.
  void RescanEntry(NodeId id);
  // Takes `id`, not the top, out of the tree with its figures off every
  // ancestor; the parent's own length changes by `parent_length_change`,
  // and its own time becomes `parent_mtime` unless that is kNoMtime.
  void DropSubtree(NodeId id, int64_t parent_length_change, int64_t parent_mtime);

  std::unique_ptr<Tree> tree_;  // node 0 is the root
  NodeId current_ = 0;
  int64_t scan_time_ = 0;
  uint64_t generation_ = 0;
  std::string scan_notice_;
  ScanOptions options_;
  bool read_only_ = false;
  bool from_snapshot_ = false;  // loaded, and not scanned since
  std::unique_ptr<Baseline> baseline_;  // none without --compare
  bool disk_recorded_ = true;
  std::vector<NodeId> marks_;   // sorted
  uint64_t marks_version_ = 0;  // changes with the marks
  mutable std::optional<std::pair<std::pair<uint64_t, uint64_t>, MarkedTotals>> marked_totals_;
  int hold_changes_ = 0;        // AfterChange waits while above 0
  std::optional<TrashSettings> trash_settings_;
};

std::unique_ptr<NodeManager> NewNodeManager();

}  // namespace tarvex::node
