#include "report/report_data.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include "snapshot/json_writer.h"
#include "tree/figures.h"
#include "utils/size_text.h"

namespace tarvex::report {

namespace {

using node::PathNode;

enum Kind : int { kDir = 0, kFile = 1, kOther = 2, kGroup = 3 };

Kind KindOf(PathNode n) {
  switch (n.GetType()) {
    case node::NodeDir: return kDir;
    case node::NodeFile: return kFile;
    default: return kOther;
  }
}

void AppendInt(int64_t v, std::string* out) {
  char buf[24];
  out->append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// One row, as the header describes it.
void AppendRow(int64_t parent, Kind kind, int64_t size, int64_t items, std::string* out,
               auto append_name) {
  out->push_back('[');
  AppendInt(parent, out);
  out->push_back(',');
  AppendInt(kind, out);
  out->push_back(',');
  append_name();
  out->push_back(',');
  AppendInt(size, out);
  out->push_back(',');
  node::AppendJSONString(utils::SizeText(size), out);
  out->push_back(',');
  AppendInt(items, out);
  out->append("],");
}

class Writer {
 public:
  Writer(const ReportOptions& options, std::string* out) : options_(options), out_(out) {}

  void Run(PathNode top) {
    threshold_ = options_.detail * static_cast<double>(Measure(top));
    // Parents before children, with an explicit stack: a tree may be far
    // deeper than the call stack allows.
    std::vector<std::pair<PathNode, int64_t>> todo = {{top, -1}};
    std::vector<PathNode> kept;
    while (!todo.empty()) {
      auto [n, parent] = todo.back();
      todo.pop_back();
      const int64_t row = rows_++;
      Entry(n, parent);
      if (n.GetType() != node::NodeDir) continue;
      kept.clear();
      Small small;
      for (PathNode c = n.FirstChild(); c; c = c.NextSibling()) {
        if (Kept(c)) {
          kept.push_back(c);
        } else {
          small.Add(c, Measure(c));
        }
      }
      std::sort(kept.begin(), kept.end(), [this](PathNode a, PathNode b) {
        const int64_t ma = Measure(a), mb = Measure(b);
        if (ma != mb) return ma > mb;
        return a.GetName() > b.GetName();
      });
      // Pushed last to first, so that they come out in order.
      for (auto it = kept.rbegin(); it != kept.rend(); ++it) todo.emplace_back(*it, row);
      if (small.entries == 1) {
        // A group of one would hide a name for nothing.
        ++rows_;
        Entry(small.first, row);
      } else if (small.entries > 1) {
        ++rows_;
        AppendRow(row, kGroup, node::Saturate(small.size), node::Saturate(small.items), out_,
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
    PathNode first;
    void Add(PathNode c, int64_t measure) {
      if (entries++ == 0) first = c;
      size += measure;
      items += c.GetCount();
    }
  };

  int64_t Measure(PathNode n) const { return options_.disk_usage ? n.GetDiskUsage() : n.GetSize(); }

  // True for an entry written as a row of its own.
  bool Kept(PathNode n) const {
    if (options_.detail <= 0) return true;
    const int64_t m = Measure(n);
    return m > 0 && static_cast<double>(m) >= threshold_;
  }

  void Entry(PathNode n, int64_t parent) {
    const Kind kind = KindOf(n);
    // Items as the browser counts them: the entries below a directory.
    const int64_t items = kind == kDir ? node::SaturatingAdd(n.GetCount(), -1) : 0;
    AppendRow(parent, kind, Measure(n), items, out_,
              [&] { node::AppendJSONString(n.GetName(), out_); });
  }

  const ReportOptions& options_;
  std::string* out_;
  double threshold_ = 0;
  int64_t rows_ = 0;
};

}  // namespace

void AppendReportData(PathNode top, const ReportOptions& options, std::string* out) {
  out->append("{\"top\":");
  node::AppendJSONString(top.GetPath(), out);
  out->append(options.disk_usage ? ",\"measure\":\"disk\"" : ",\"measure\":\"size\"");
  char detail[32];
  std::snprintf(detail, sizeof detail, "%g", options.detail);
  out->append(",\"detail\":").append(detail).append(",\"nodes\":[");
  Writer(options, out).Run(top);
  out->append("]}");
}

}  // namespace tarvex::report
