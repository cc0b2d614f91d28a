// The page of --html: a tree as one self-contained HTML file, a zoomable
// treemap and a table that need nothing beside the file. The caller owns
// the tree and the text made.
#pragma once

#include <string>

#include "report/report_data.h"
#include "tree/node.h"
#include "utils/status.h"

namespace tarvex::report {

// Replaces `*out` with the page of the tree below `top`. Fails only when
// memory runs out.
Status MakeReport(node::PathNode top, const ReportOptions& options, std::string* out);

}  // namespace tarvex::report
