#include "snapshot/json_writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstring>
#include <vector>

#include "utils/utf8.h"

namespace tarvex::node {

namespace {

// The longest output one input byte can give ("\u00xx" or "\ufffd").
constexpr size_t kMaxEscapedPerByte = 6;

// Bytes that go out unchanged without a closer look: printable ASCII other
// than the quote, the backslash and the three characters that HTML treats
// specially (kept out so a snapshot can be embedded in a page safely).
constexpr std::array<bool, 256> MakePlainTable() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = false;
  return t;
}
constexpr std::array<bool, 256> kPlain = MakePlainTable();

char* PutLiteral(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// The end of the run of plain bytes that starts at `i`. A function of its
// own, so that the compiler keeps this loop, the hottest of the writer, tight.
inline size_t SkipPlain(const unsigned char* s, size_t i, size_t n) {
  while (i < n && kPlain[s[i]]) ++i;
  return i;
}

// Writes `text` as a JSON string at `p`, which has room for
// kMaxEscapedPerByte * text.size() + 2 bytes; returns the end.
char* PutString(char* p, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  *p++ = '"';
  size_t i = 0;
  while (i < n) {
    // Plain bytes and valid characters other than U+2028 and U+2029 go out
    // unchanged, a whole run with one copy.
    size_t run = i;
    while (true) {
      run = SkipPlain(s, run, n);
      if (run == n || s[run] < 0x80) break;
      utf8::Decoded d = utf8::DecodeAt(text, run);
      if (d.code_point < 0 || d.code_point == 0x2028 || d.code_point == 0x2029) break;
      run += d.length;
    }
    std::memcpy(p, s + i, run - i);
    p += run - i;
    i = run;
    if (i == n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      *p++ = '\\';
      switch (c) {
        case '"': *p++ = '"'; break;
        case '\\': *p++ = '\\'; break;
        case '\b': *p++ = 'b'; break;
        case '\t': *p++ = 't'; break;
        case '\n': *p++ = 'n'; break;
        case '\f': *p++ = 'f'; break;
        case '\r': *p++ = 'r'; break;
        default:  // other control characters, '<', '>', '&'
          p = PutLiteral(p, "u00");
          *p++ = kHex[c >> 4];
          *p++ = kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    utf8::Decoded d = utf8::DecodeAt(text, i);
    if (d.code_point < 0) {
      // The format replaces each bad byte, not each ill-formed part as
      // the decoder takes them.
      for (size_t k = 0; k < d.length; ++k) p = PutLiteral(p, "\\ufffd");
    } else {
      // U+2028 or U+2029, which end a line in JavaScript.
      p = PutLiteral(p, d.code_point == 0x2028 ? "\\u2028" : "\\u2029");
    }
    i += d.length;
  }
  *p++ = '"';
  return p;
}

char* PutInt(char* p, int64_t v) { return std::to_chars(p, p + 20, v).ptr; }

// The output buffer, written through a raw pointer, with room made before
// each piece so that the pieces themselves need no checks. Full buffers go
// to `out_`, so the text is never held whole.
class Sink {
 public:
  static constexpr size_t kChunk = size_t{1} << 20;

  explicit Sink(const JSONPieces& out) : out_(out), buf_(kChunk) {
    p_ = buf_.data();
    end_ = p_ + buf_.size();
  }
  // Makes room for `n` more bytes and returns where to write them.
  char* Room(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) {
      Flush();
      if (buf_.size() < n) {  // a piece longer than a chunk: a path of many levels
        buf_.resize(n);
        p_ = buf_.data();
        end_ = p_ + buf_.size();
      }
    }
#ifndef NDEBUG
    room_end_ = p_ + n;
#endif
    return p_;
  }
  void Advance(char* to) {
#ifndef NDEBUG
    assert(to <= room_end_);  // each piece fits the room made for it
#endif
    p_ = to;
  }
  // Hands on what the buffer holds; after a failure, nothing more goes out.
  void Flush() {
    const size_t n = static_cast<size_t>(p_ - buf_.data());
    if (n > 0 && status_.ok()) status_ = out_(std::string_view(buf_.data(), n));
    p_ = buf_.data();
  }
  const Status& status() const { return status_; }

 private:
  const JSONPieces& out_;
  std::vector<char> buf_;
  char* p_;
  char* end_;
  Status status_;
#ifndef NDEBUG
  char* room_end_ = nullptr;
#endif
};

// Room for a path written as a string, plus `extra` bytes.
size_t StringRoom(std::string_view text, size_t extra) {
  return kMaxEscapedPerByte * text.size() + 2 + extra;
}

constexpr size_t kFigureRoom = 3 * 20 + 64;  // three integers and their names

// One node object being written: its children, sorted, stand in
// `kids[first, end)`, and `next` is the next one to write. `path_size` is
// the length of the node's path in the path buffer.
struct Frame {
  NodeId node;
  size_t first;
  size_t end;
  size_t next;
  size_t path_size;
};

template <bool kIndent>
class Writer {
 public:
  Writer(const Tree& tree, Sink* sink) : tree_(tree), sink_(sink) {}

  void Run(NodeId root) {
    path_ = tree_.Path(root);
    if (!Open(root)) return;
    while (!stack_.empty() && sink_->status().ok()) {
      Frame& f = stack_.back();
      if (f.next == f.end) {
        Close();
        continue;
      }
      const NodeId child = kids_[f.next];
      bool first = f.next == f.first;
      ++f.next;
      EnterPath(child, f.path_size);
      // The member that holds the child: its key, then its node object.
      size_t level = 2 * stack_.size();  // nesting level of the key's line
      char* p = sink_->Room(StringRoom(path_, level * 2 + 8));
      if (!first) *p++ = ',';
      if constexpr (kIndent) p = NewLine(p, level);
      p = PutString(p, path_);
      *p++ = ':';
      if constexpr (kIndent) *p++ = ' ';
      sink_->Advance(p);
      if (!Open(child)) LeavePath(child);
    }
  }

 private:
  static char* NewLine(char* p, size_t level) {
    *p++ = '\n';
    std::memset(p, ' ', 2 * level);
    return p + 2 * level;
  }

  // The path buffer holds the path of the node being written: a child's
  // is its parent's, "/" and its name, unless it holds its path whole, when
  // the parent's is put aside until the child is done.
  void EnterPath(NodeId child, size_t parent_size) {
    if (tree_.HoldsWholePath(child)) {
      saved_.push_back(path_);
      path_.assign(tree_.Name(child));
      return;
    }
    path_.resize(parent_size);
    path_.push_back('/');
    path_.append(tree_.Name(child));
  }

  void LeavePath(NodeId child) {
    if (!tree_.HoldsWholePath(child)) return;  // the parent's path is a prefix
    path_ = std::move(saved_.back());
    saved_.pop_back();
  }

  // Writes the start of `n`'s object up to the opening of its children, or
  // the whole object when it has none. True when it has children, whose
  // frame is then on the stack.
  bool Open(NodeId n) {
    size_t level = 2 * stack_.size();  // nesting level of the object itself
    char* p = sink_->Room(StringRoom(path_, 4 * level + 64));
    if constexpr (kIndent) {
      p = PutLiteral(p, "{");
      p = NewLine(p, level + 1);
      p = PutLiteral(p, "\"path\": ");
      p = PutString(p, path_);
      p = PutLiteral(p, ",");
      p = NewLine(p, level + 1);
      p = PutLiteral(p, "\"children\": {");
    } else {
      p = PutLiteral(p, "{\"path\":");
      p = PutString(p, path_);
      p = PutLiteral(p, ",\"children\":{");
    }
    sink_->Advance(p);
    size_t first = kids_.size();
    for (NodeId c = tree_.FirstChild(n); c != kNoNode; c = tree_.NextSibling(c)) {
      kids_.push_back(c);
    }
    if (kids_.size() == first) {
      Tail(n, level, /*had_children=*/false);
      return false;
    }
    std::sort(kids_.begin() + static_cast<ptrdiff_t>(first), kids_.end(),
              [this](NodeId a, NodeId b) { return tree_.CompareSiblingPaths(a, b) < 0; });
    stack_.push_back({n, first, kids_.size(), first, path_.size()});
    return true;
  }

  // Ends the object on top of the stack, whose children are all written.
  void Close() {
    Frame f = stack_.back();
    stack_.pop_back();
    kids_.resize(f.first);
    Tail(f.node, 2 * stack_.size(), /*had_children=*/true);
    if (!stack_.empty()) LeavePath(f.node);
  }

  // Writes the end of the children object and the three figures.
  void Tail(NodeId n, size_t level, bool had_children) {
    // Five line breaks of at most 2 * (level + 1) spaces each.
    char* p = sink_->Room(kFigureRoom + 5 * (2 * level + 3));
    if constexpr (kIndent) {
      if (had_children) p = NewLine(p, level + 1);
      p = PutLiteral(p, "},");
      p = NewLine(p, level + 1);
      p = PutLiteral(p, "\"count\": ");
      p = PutInt(p, tree_.Count(n));
      p = PutLiteral(p, ",");
      p = NewLine(p, level + 1);
      p = PutLiteral(p, "\"type\": ");
      p = PutInt(p, tree_.Type(n));
      p = PutLiteral(p, ",");
      p = NewLine(p, level + 1);
      p = PutLiteral(p, "\"size\": ");
      p = PutInt(p, tree_.Size(n));
      p = NewLine(p, level);
      p = PutLiteral(p, "}");
    } else {
      p = PutLiteral(p, "},\"count\":");
      p = PutInt(p, tree_.Count(n));
      p = PutLiteral(p, ",\"type\":");
      p = PutInt(p, tree_.Type(n));
      p = PutLiteral(p, ",\"size\":");
      p = PutInt(p, tree_.Size(n));
      p = PutLiteral(p, "}");
    }
    sink_->Advance(p);
  }

  const Tree& tree_;
  Sink* sink_;
  std::vector<Frame> stack_;
  std::vector<NodeId> kids_;
  std::string path_;
  std::vector<std::string> saved_;  // paths put aside below whole-path nodes
};

}  // namespace

Status WriteNodeJSON(const Tree& tree, NodeId root, bool indent, const JSONPieces& out) {
  Sink sink(out);
  if (indent) {
    Writer<true>(tree, &sink).Run(root);
  } else {
    Writer<false>(tree, &sink).Run(root);
  }
  sink.Flush();
  return sink.status();
}

void AppendJSONString(std::string_view text, std::string* out) {
  size_t used = out->size();
  out->resize(used + StringRoom(text, 0));
  char* end = PutString(out->data() + used, text);
  out->resize(static_cast<size_t>(end - out->data()));
}

}  // namespace tarvex::node
