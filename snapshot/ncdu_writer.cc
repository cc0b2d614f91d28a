#include "snapshot/ncdu_writer.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tree/figures.h"
#include "utils/utf8.h"

namespace tarvex::node {

namespace {

// Text handed to the sink at once.
constexpr size_t kPiece = size_t{1} << 20;

// A name as a JSON string. Quotation marks, backslashes and the control
// characters (C0, DEL and C1) are escaped, so that no file name can act on
// a terminal the text is shown on; every other byte goes out as it is.
void AppendName(std::string_view name, bool raw, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out->push_back('\\');
        out->push_back(static_cast<char>(c));
      } else if (c < 0x20 || c == 0x7F) {
        out->append("\\u00");
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
      } else {
        out->push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::DecodeAt(name, i);
    if (d.code_point >= 0x80 && d.code_point < 0xA0) {
      out->append("\\u00");
      out->push_back(kHex[d.code_point >> 4]);
      out->push_back(kHex[d.code_point & 15]);
    } else if (d.code_point >= 0 || raw) {
      out->append(name.substr(i, d.length));
    } else {
      for (size_t k = 0; k < d.length; ++k) out->append("\\ufffd");
    }
    i += d.length;
  }
  out->push_back('"');
}

// ,"key":value
template <typename Int>
void AppendNumber(std::string_view key, Int value, std::string* out) {
  out->append(",\"").append(key).append("\":");
  char buf[24];
  out->append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

int64_t NonNegative(WideSum v) { return v < 0 ? 0 : Saturate(v); }

// What the export needs to know of files with several names.
class LinkIndex {
 public:
  LinkIndex(const Tree& tree, NodeId top) {
    std::vector<HardLink> links;
    for (const HardLink& l : tree.HardLinks()) {
      if (Below(tree, l.node, top)) links.push_back(l);
    }
    std::sort(links.begin(), links.end(), [](const HardLink& a, const HardLink& b) {
      return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
    });
    std::vector<std::pair<NodeId, NodeId>> branches;  // (directory, child the name is below)
    for (size_t i = 0; i < links.size();) {
      size_t j = i + 1;
      while (j < links.size() && links[j].dev == links[i].dev && links[j].ino == links[i].ino) ++j;
      const uint32_t names = static_cast<uint32_t>(j - i);
      for (size_t k = i; k < j; ++k) {
        by_node_[links[k].node] = {links[k].dev, links[k].ino,
                                   std::max({links[k].nlink, names, uint32_t{2}})};
      }
      // A directory's total counts the file once however many of its
      // entries hold a name of it; the sum of its entries' totals counts it
      // once per such entry. The difference is given back to the
      // directory's own disk space, which the reader adds up again.
      if (names > 1) {
        branches.clear();
        for (size_t k = i; k < j; ++k) {
          for (NodeId c = links[k].node, a = tree.Parent(c); a != kNoNode && c != top;
               c = a, a = tree.Parent(a)) {
            branches.emplace_back(a, c);
          }
        }
        std::sort(branches.begin(), branches.end());
        branches.erase(std::unique(branches.begin(), branches.end()), branches.end());
        for (size_t a = 0; a < branches.size();) {
          size_t b = a + 1;
          while (b < branches.size() && branches[b].first == branches[a].first) ++b;
          if (b - a > 1) shared_[branches[a].first] += WideSum{links[i].disk} * (b - a - 1);
          a = b;
        }
      }
      i = j;
    }
  }

  struct Link {
    uint64_t dev;
    uint64_t ino;
    uint32_t nlink;
  };
  const Link* Find(NodeId node) const {
    auto it = by_node_.find(node);
    return it == by_node_.end() ? nullptr : &it->second;
  }
  WideSum Shared(NodeId dir) const {
    auto it = shared_.find(dir);
    return it == shared_.end() ? 0 : it->second;
  }

 private:
  static bool Below(const Tree& tree, NodeId node, NodeId top) {
    for (NodeId n = node; n != kNoNode; n = tree.Parent(n)) {
      if (n == top) return true;
    }
    return false;
  }

  std::unordered_map<NodeId, Link> by_node_;
  std::unordered_map<NodeId, WideSum> shared_;
};

// The own length of every directory. A listed directory's size holds its
// own length and the sizes of everything below it that is not a listed
// directory: the lengths of the directories below stay in their own sizes.
class OwnSizes {
 public:
  OwnSizes(const Tree& tree, NodeId top) : tree_(tree) {
    std::vector<NodeId> dirs;  // every node with entries, each before those below it
    std::vector<NodeId> todo = {top};
    while (!todo.empty()) {
      const NodeId n = todo.back();
      todo.pop_back();
      if (tree.FirstChild(n) == kNoNode) continue;
      dirs.push_back(n);
      for (NodeId c = tree.FirstChild(n); c != kNoNode; c = tree.NextSibling(c)) {
        todo.push_back(c);
      }
    }
    own_.reserve(dirs.size());
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
      WideSum own = tree.Size(*it);
      for (NodeId c = tree.FirstChild(*it); c != kNoNode; c = tree.NextSibling(c)) {
        own -= PassedUp(c);
      }
      own_[*it] = NonNegative(own);
    }
  }

  // The node's own length: all of its size unless it has entries.
  int64_t Own(NodeId n) const {
    auto it = own_.find(n);
    return it == own_.end() ? tree_.Size(n) : it->second;
  }

 private:
  // What a node adds to the size of the directory above it.
  WideSum PassedUp(NodeId n) const {
    if (tree_.Type(n) != NodeDir) return tree_.Size(n);
    return WideSum{tree_.Size(n)} - Own(n);
  }

  const Tree& tree_;
  std::unordered_map<NodeId, int64_t> own_;
};

class Writer {
 public:
  Writer(const Tree& tree, NodeId top, const NcduExportInfo& info, const ChunkSink& sink)
      : tree_(tree), top_(top), info_(info), sink_(sink), links_(tree, top), sizes_(tree, top) {}

  Status Run() {
    out_.reserve(kPiece + 4096);
    out_ = "[1,2,{\"progname\":";
    AppendName(info_.progname, false, &out_);
    out_ += ",\"progver\":";
    AppendName(info_.progver, false, &out_);
    AppendNumber("timestamp", info_.timestamp, &out_);
    out_ += "},\n";
    // Depth first on an explicit stack of the directories being written,
    // each with its next entry.
    std::vector<NodeId> stack;
    Open(top_, &stack);
    while (!stack.empty()) {
      NodeId& next = stack.back();
      if (next == kNoNode) {
        out_ += ']';
        stack.pop_back();
        continue;
      }
      const NodeId entry = next;
      next = tree_.NextSibling(entry);
      out_ += ",\n";
      Open(entry, &stack);
      if (out_.size() >= kPiece) {
        if (Status err = Flush(); !err.ok()) return err;
      }
    }
    out_ += "]\n";
    return Flush();
  }

 private:
  Status Flush() {
    Status st = sink_(out_);
    out_.clear();
    return st;
  }

  // Writes the entry `n`; a directory's array stays open, with its first
  // entry on the stack.
  void Open(NodeId n, std::vector<NodeId>* stack) {
    const PathNodeType type = tree_.Type(n);
    const bool dir = type == NodeDir || tree_.FirstChild(n) != kNoNode;
    if (dir) out_ += '[';
    out_ += "{\"name\":";
    AppendName(Name(n), info_.raw_names, &out_);
    WideSum disk = tree_.DiskUsage(n);
    for (NodeId c = tree_.FirstChild(n); c != kNoNode; c = tree_.NextSibling(c)) {
      disk -= tree_.DiskUsage(c);
    }
    disk += links_.Shared(n);
    if (int64_t v = sizes_.Own(n); v > 0) AppendNumber("asize", v, &out_);
    if (int64_t v = NonNegative(disk); v != 0 && info_.disk_usage) AppendNumber("dsize", v, &out_);
    if (tree_.HasMtimes() && tree_.OwnMtime(n) != kNoMtime) AppendNumber("mtime", tree_.OwnMtime(n), &out_);
    if (const LinkIndex::Link* l = links_.Find(n)) {
      AppendNumber("dev", l->dev, &out_);
      AppendNumber("ino", l->ino, &out_);
      out_ += ",\"hlnkc\":true";
      AppendNumber("nlink", l->nlink, &out_);
    }
    if (!dir && type != NodeFile) out_ += ",\"notreg\":true";
    out_ += '}';
    if (dir) stack->push_back(tree_.FirstChild(n));
  }

  // The top's name is its path; an entry's, the last part of its path.
  std::string Name(NodeId n) const {
    if (n == top_) return tree_.Path(n);
    if (!tree_.HoldsWholePath(n)) return std::string(tree_.Name(n));
    // A loaded snapshot's entry whose path does not extend its parent's.
    std::string path = tree_.Path(n);
    const std::string parent = tree_.Path(tree_.Parent(n)) + "/";
    if (path.size() > parent.size() && path.compare(0, parent.size(), parent) == 0) {
      return path.substr(parent.size());
    }
    return path;
  }

  const Tree& tree_;
  NodeId top_;
  const NcduExportInfo& info_;
  const ChunkSink& sink_;
  LinkIndex links_;
  OwnSizes sizes_;
  std::string out_;
};

}  // namespace

Status WriteNcduExport(const Tree& tree, NodeId top, const NcduExportInfo& info,
                       const ChunkSink& sink) {
  try {
    return Writer(tree, top, info, sink).Run();
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
}

}  // namespace tarvex::node
