#include "report/report_data.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include "manager/manager.h"
#include "snapshot/json_writer.h"
#include "tree/figures.h"
#include "utils/size_text.h"

namespace tarvex::report {

namespace {

using node::PathNode;

enum Kind : int { kDir = 0, kFile = 1, kOther = 2, kGroup = 3 };
// With a baseline: how a row's entry stands against it.
enum State : int { kSame = 0, kNew = 1, kGone = 2 };

Kind KindOf(PathNode n) {
  switch (n.GetType()) {
    case node::NodeDir: return kDir;
    case node::NodeFile: return kFile;
    default: return kOther;
  }
}

// The name a row shows: a node that holds its whole path (a gone entry, a
// loaded snapshot's odd node) shows what its path adds to its parent's.
std::string_view ShownName(PathNode n, PathNode parent) {
  std::string_view name = n.GetName();
  if (!parent || name.find('/') == std::string_view::npos) return name;
  std::string base = parent.GetPath();
  if (!base.ends_with('/')) base += '/';
  if (name.size() > base.size() && name.starts_with(base)) name.remove_prefix(base.size());
  return name;
}

void AppendInt(int64_t v, std::string* out) {
  char buf[24];
  out->append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// One row's figures, as the header describes them.
struct Row {
  int64_t parent;
  Kind kind;
  int64_t size;
  int64_t items;
  int64_t change = 0;
  State state = kSame;
};

class Writer {
 public:
  Writer(const ReportOptions& options, std::string* out)
      : options_(options), baseline_(options.compare), out_(out) {}

  void Run(PathNode top) {
    threshold_ = options_.detail * static_cast<double>(Measure(top));
    // Parents before children, with an explicit stack: a tree may be far
    // deeper than the call stack allows.
    struct Todo {
      PathNode node, parent;
      int64_t parent_row;
    };
    std::vector<Todo> todo = {{top, PathNode(), -1}};
    std::vector<PathNode> kept;
    while (!todo.empty()) {
      const auto [n, parent, parent_row] = todo.back();
      todo.pop_back();
      const int64_t row = rows_;
      Entry(n, parent, parent_row);
      if (n.GetType() != node::NodeDir || (baseline_ && baseline_->IsGone(n))) continue;
      kept.clear();
      Small small;
      auto sort_out = [&](PathNode c) {
        if (Kept(c)) {
          kept.push_back(c);
        } else {
          small.Add(c, Measure(c), Change(c), baseline_ && baseline_->IsGone(c));
        }
      };
      for (PathNode c = n.FirstChild(); c; c = c.NextSibling()) sort_out(c);
      if (baseline_) {
        for (PathNode c : baseline_->GoneChildren(n)) sort_out(c);
      }
      std::sort(kept.begin(), kept.end(), [this](PathNode a, PathNode b) {
        const int64_t ma = Measure(a), mb = Measure(b);
        if (ma != mb) return ma > mb;
        return a.GetName() > b.GetName();
      });
      // Pushed last to first, so that they come out in order.
      for (auto it = kept.rbegin(); it != kept.rend(); ++it) todo.push_back({*it, n, row});
      if (small.entries == 1) {
        // A group of one would hide a name for nothing.
        Entry(small.first, n, row);
      } else if (small.entries > 1) {
        Put({row, kGroup, node::Saturate(small.size), node::Saturate(small.items),
             node::Saturate(small.change)},
            [&] { AppendInt(small.entries, out_); });
      }
    }
    if (out_->back() == ',') out_->pop_back();
  }

 private:
  // The small children of one directory.
  struct Small {
    int64_t entries = 0;
    node::WideSum size = 0;
    node::WideSum items = 0;
    node::WideSum change = 0;
    PathNode first;
    void Add(PathNode c, int64_t measure, int64_t c_change, bool gone) {
      if (entries++ == 0) first = c;
      size += measure;
      change += c_change;
      if (!gone) items += c.GetCount();  // a gone entry is counted nowhere
    }
  };

  // Sizes against a baseline are apparent sizes: snapshots record no disk
  // usage.
  bool DiskUsage() const { return options_.disk_usage && !baseline_; }
  int64_t Measure(PathNode n) const { return DiskUsage() ? n.GetDiskUsage() : n.GetSize(); }
  int64_t Change(PathNode n) const { return baseline_ ? baseline_->Change(n) : 0; }

  // True for an entry written as a row of its own: one large now, or one
  // that changed by as much.
  bool Kept(PathNode n) const {
    if (options_.detail <= 0) return true;
    const int64_t m = Measure(n);
    if (m > 0 && static_cast<double>(m) >= threshold_) return true;
    const int64_t change = Change(n);
    const double magnitude = change < 0 ? -static_cast<double>(change) : static_cast<double>(change);
    return change != 0 && magnitude >= threshold_;
  }

  void Entry(PathNode n, PathNode parent, int64_t parent_row) {
    const Kind kind = KindOf(n);
    State state = kSame;
    if (baseline_ && baseline_->IsGone(n)) state = kGone;
    if (baseline_ && baseline_->IsNew(n)) state = kNew;
    // Items as the browser counts them: the entries below a directory.
    const int64_t items =
        kind == kDir && state != kGone ? node::SaturatingAdd(n.GetCount(), -1) : 0;
    Put({parent_row, kind, Measure(n), items, Change(n), state},
        [&] { node::AppendJSONString(ShownName(n, parent), out_); });
  }

  void Put(const Row& r, auto append_name) {
    ++rows_;
    out_->push_back('[');
    AppendInt(r.parent, out_);
    out_->push_back(',');
    AppendInt(r.kind, out_);
    out_->push_back(',');
    append_name();
    out_->push_back(',');
    AppendInt(r.size, out_);
    out_->push_back(',');
    node::AppendJSONString(utils::SizeText(r.size), out_);
    out_->push_back(',');
    AppendInt(r.items, out_);
    if (baseline_) {
      out_->push_back(',');
      AppendInt(r.change, out_);
      out_->push_back(',');
      node::AppendJSONString(r.change == 0 ? "" : utils::ChangeText(r.change), out_);
      out_->push_back(',');
      AppendInt(r.state, out_);
    }
    out_->append("],");
  }

  const ReportOptions& options_;
  const node::NodeManager* baseline_;
  std::string* out_;
  double threshold_ = 0;
  int64_t rows_ = 0;
};

}  // namespace

void AppendReportData(PathNode top, const ReportOptions& options, std::string* out) {
  out->append("{\"top\":");
  node::AppendJSONString(top.GetPath(), out);
  const bool compare = options.compare != nullptr;
  out->append(options.disk_usage && !compare ? ",\"measure\":\"disk\"" : ",\"measure\":\"size\"");
  if (compare) {
    out->append(",\"compare\":{\"file\":");
    node::AppendJSONString(options.compare->BaselinePath(), out);
    out->append(",\"date\":");
    AppendInt(options.compare->BaselineDate(), out);
    out->push_back('}');
  }
  char detail[32];
  std::snprintf(detail, sizeof detail, "%g", options.detail);
  out->append(",\"detail\":").append(detail).append(",\"nodes\":[");
  Writer(options, out).Run(top);
  out->append("]}");
}

}  // namespace tarvex::report
