// tarvex: scans a directory tree and shows its disk usage.
//
// Until the full-screen browser lands, the program prints the root's
// children in the browser's row format, largest first, then the totals.
#include <cstdio>

#include "node/manager.h"
#include "node/size_text.h"
#include "utils/progress_bar.h"

using tarvex::node::NodeDir;
using tarvex::node::NodeFile;
using tarvex::node::NodeOther;

namespace {
const char* Icon(tarvex::node::PathNodeType type) {
  switch (type) {
    case NodeDir: return "📁";
    case NodeFile: return "📄";
    case NodeOther: return "❓";
    default: return "";
  }
}
}  // namespace

int main(int argc, char** argv) {
  auto manager = tarvex::node::NewNodeManager();
  if (argc > 1) manager->SetRootPath(argv[1]);
  if (tarvex::node::Error err = manager->Scan()) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  auto children = manager->GetChildrenWithSorted();
  int64_t largest = children.empty() ? 0 : children.front()->GetSize();
  for (const auto& child : children) {
    std::string path(child->GetPath());
    std::printf("%s %10s %10s %s\n", Icon(child->GetType()),
                tarvex::node::FormatSize(child->GetSize()).c_str(),
                tarvex::utils::FormatProgressBar(child->GetSize(), largest, 10,
                                                 tarvex::utils::EighthBlocks())
                    .c_str(),
                path.c_str());
  }
  const auto& cur = manager->GetCurrentNode();
  std::printf("Total Size = %s Items = %lld --- Scaning time = %.3fs\n",
              tarvex::node::FormatSize(cur->GetSize()).c_str(),
              static_cast<long long>(cur->GetCount() - 1),
              static_cast<double>(manager->GetScanTime()) / 1e9);
  return 0;
}
