// The page of --html around its data: the text of report/page.html with its
// style and script inline, cut where the tree's JSON goes. Static text, made
// at build time (embed_page.cmake) and owned by the program.
#pragma once

#include <string_view>

namespace tarvex::report {

extern const std::string_view kPageHead;  // up to the data
extern const std::string_view kPageTail;  // after it

}  // namespace tarvex::report
