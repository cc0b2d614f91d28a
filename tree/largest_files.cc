#include "tree/largest_files.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tarvex::node {

std::vector<NodeId> LargestFiles(const Tree& tree, NodeId dir, size_t n, bool disk) {
  using Candidate = std::pair<int64_t, NodeId>;
  // Greater figures first; a heap ordered so keeps the least of the best at
  // its front, to be pushed out. Among equal figures the node numbers
  // decide which make the list, and the paths their order in it.
  auto before = [](const Candidate& a, const Candidate& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  };
  std::vector<Candidate> best;
  if (n == 0) return {};
  best.reserve(n);
  // Depth costs no stack: the directories still to walk wait on the heap.
  std::vector<NodeId> pending = {dir};
  while (!pending.empty()) {
    const NodeId d = pending.back();
    pending.pop_back();
    for (NodeId c = tree.FirstChild(d); c != kNoNode; c = tree.NextSibling(c)) {
      if (tree.FirstChild(c) != kNoNode) pending.push_back(c);
      if (tree.Type(c) != NodeFile) continue;
      const Candidate candidate{disk ? tree.DiskUsage(c) : tree.Size(c), c};
      if (best.size() < n) {
        best.push_back(candidate);
        std::push_heap(best.begin(), best.end(), before);
      } else if (before(candidate, best.front())) {
        std::pop_heap(best.begin(), best.end(), before);
        best.back() = candidate;
        std::push_heap(best.begin(), best.end(), before);
      }
    }
  }
  std::sort_heap(best.begin(), best.end(), before);
  for (size_t i = 0; i < best.size();) {
    size_t j = i + 1;
    while (j < best.size() && best[j].first == best[i].first) ++j;
    if (j - i > 1) {
      std::sort(best.begin() + static_cast<std::ptrdiff_t>(i), best.begin() + static_cast<std::ptrdiff_t>(j),
                [&](const Candidate& a, const Candidate& b) { return tree.Path(a.second) > tree.Path(b.second); });
    }
    i = j;
  }
  std::vector<NodeId> out;
  out.reserve(best.size());
  for (const Candidate& c : best) out.push_back(c.second);
  return out;
}

}  // namespace tarvex::node
