/*
 * Wraps the tree's JSON between the page's fixed head and tail, turning a failed allocation into
 * an error status.
 */
#include "report/report.h"

#include <new>

#include "report/page_template.h"

namespace tarvex::report {

Status MakeReport(node::PathNode top, const ReportOptions& options, std::string* out) {
  try {
    out->assign(kPageHead);
    AppendReportData(top, options, out);
    out->append(kPageTail);
  } catch (const std::bad_alloc&) {
    // A failed page is left empty rather than half-written.
    out->clear();
    return Status::Error("out of memory");
  }
  return Status();
}

}  // namespace tarvex::report
