// The figures of the page of --html: the tree below a top as the JSON text
// that the page's script reads. The caller owns the tree and the text.
#pragma once

#include <string>

#include "tree/node.h"

namespace tarvex::node {
class NodeManager;
}

namespace tarvex::report {

// Entries smaller than this share of the top are grouped by default.
inline constexpr double kDefaultDetail = 0.0005;

struct ReportOptions {
  // Areas and figures from disk usage instead of apparent size.
  bool disk_usage = false;
  // Entries smaller than this share of the top (0 to 1) are not written one
  // by one: the small children of each directory become one "N small
  // entries" row. 0 writes every entry.
  double detail = kDefaultDetail;
  // With --compare: the manager whose tree the top belongs to and whose
  // baseline every row is compared with; its sizes are apparent sizes, as
  // a snapshot records no disk usage (disk_usage is then not followed).
  const node::NodeManager* compare = nullptr;
};

// Appends the JSON text of the tree below `top`:
//
//   {"top":PATH,"measure":"size"|"disk","detail":FRACTION,"nodes":[ROW,...]}
//
// (with a baseline, "compare":{"file":PATH,"date":SECONDS} follows
// "measure": the snapshot's file and its modification time in seconds since
// the epoch), with one row per entry written, parents before their children: after a
// directory's row come the row of its small entries, then its other
// children largest first (ties by name, the greater first, as the browser
// orders them), each followed by what lies below it:
//
//   [PARENT, KIND, NAME, SIZE, SIZE_TEXT, ITEMS]
//
// PARENT is the parent's row number (-1 for the top). KIND is 0 for a
// directory, 1 for a regular file, 2 for anything else and 3 for a group of
// small entries, whose NAME is the number of entries it stands for. SIZE is
// the figure the areas follow, SIZE_TEXT its text as the browser shows it,
// and ITEMS the entries below the row as the browser counts them (for a
// group, the entries it stands for with everything below them). A small
// entry alone in its directory is written as itself, without what lies
// below it.
//
// With a baseline a row goes on with [..., CHANGE, CHANGE_TEXT, STATE]: the
// size less the size then, its text ("+1.2 GiB", "−340.0 MiB", empty when
// unchanged), and STATE 0 for an entry of both trees, 1 for a new one (the
// change column then reads "new"), 2 for one gone since ("gone"; of size 0,
// with nothing written below it). Entries that changed by the
// threshold or more are written as themselves even when small now.
//
// Every text is escaped so that the JSON can stand inside a <script>
// element. Throws std::bad_alloc.
void AppendReportData(node::PathNode top, const ReportOptions& options, std::string* out);

}  // namespace tarvex::report
