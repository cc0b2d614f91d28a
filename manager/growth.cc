#include "manager/growth.h"

#include <algorithm>
#include <string>

#include "tree/figures.h"

namespace tarvex::node {

namespace {

// True when `part` is 90 % or more of `whole`, which is above 0.
bool MostOf(int64_t part, int64_t whole) { return WideSum{part} * 10 >= WideSum{whole} * 9; }

}  // namespace

std::vector<GrowthPlace> GrowthPlaces(const NodeManager& manager, size_t n) {
  std::vector<GrowthPlace> grew;
  if (!manager.HasBaseline() || n == 0) return grew;
  std::vector<PathNode> todo = {manager.Root()};
  while (!todo.empty()) {
    const PathNode node = todo.back();
    todo.pop_back();
    const int64_t change = manager.Change(node);
    bool led = false;  // one entry below holds most of the growth
    for (PathNode c = node.FirstChild(); c; c = c.NextSibling()) {
      todo.push_back(c);
      led = led || (change > 0 && MostOf(manager.Change(c), change));
    }
    if (change > 0 && !led) {
      grew.push_back({node, manager.IsNew(node), manager.BaselineSize(node), node.GetSize(), change});
    }
  }
  // Only the largest are ordered by path, so that only their paths are
  // made: those above the n-th largest growth, and those equal to it.
  auto larger = [](const GrowthPlace& a, const GrowthPlace& b) { return a.change > b.change; };
  if (grew.size() > n) {
    std::nth_element(grew.begin(), grew.begin() + static_cast<std::ptrdiff_t>(n - 1), grew.end(), larger);
    const int64_t least = grew[n - 1].change;
    grew.erase(std::partition(grew.begin(), grew.end(),
                              [&](const GrowthPlace& p) { return p.change >= least; }),
               grew.end());
  }
  std::vector<std::pair<std::string, GrowthPlace>> keyed;
  keyed.reserve(grew.size());
  for (const GrowthPlace& p : grew) keyed.emplace_back(p.node.GetPath(), p);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.second.change != b.second.change ? a.second.change > b.second.change : a.first < b.first;
  });
  grew.clear();
  for (size_t i = 0; i < keyed.size() && i < n; ++i) grew.push_back(keyed[i].second);
  return grew;
}

}  // namespace tarvex::node
