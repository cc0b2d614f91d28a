// The figures of the page of --html: the tree below a top as the JSON text
// that the page's script reads. The caller owns the tree and the text.
#pragma once

#include <string>

#include "tree/node.h"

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
};

// Appends the JSON text of the tree below `top`:
//
//   {"top":PATH,"measure":"size"|"disk","detail":FRACTION,"nodes":[ROW,...]}
//
// with one row per entry written, parents before their children: after a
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
// below it. Every text is escaped so that the JSON can stand inside a
// <script> element. Throws std::bad_alloc.
void AppendReportData(node::PathNode top, const ReportOptions& options, std::string* out);

}  // namespace tarvex::report
