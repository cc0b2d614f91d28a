/*
 * A streaming JSON parser that builds tree nodes as each node object begins, so a snapshot can be
 * read in pieces without ever holding it whole. Feed may be called any number of times and Finish
 * once at the end. Each Step takes one token and acts on the state at the top of expect_, which
 * holds one entry per level of nesting; levels_ holds one entry per open node. A token cut at a
 * piece's end makes its function return 0 without taking anything, and it is kept in carry_ and
 * parsed again once the next piece is appended. path_ and saved_ track the paths of the open
 * nodes, so that a child's path can be stored relative to its parent's.
 */
#include "snapshot/json_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tree/tree.h"
#include "utils/utf8.h"

namespace tarvex::node {

namespace {

// Each tree level adds a node object and its "children" object, and the top node adds one more.
// Push counts expect_ entries, so the top node alone gives [kDone, kMemberOrEnd], which is size 2.
constexpr size_t kMaxJSONDepth = 2 * kMaxTreeDepth + 1;
// Indexed by Member, so the order must match that enum: kPath, kChildren, kCount, kType, kSize.
constexpr const char* kMemberName[] = {"path", "children", "count", "type", "size"};

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

const char* SkipSpace(const char* p, const char* end) {
  while (p != end && IsSpace(*p)) ++p;
  return p;
}

// The end of the run of bytes from `s` that a string holds as they are:
// printable ASCII other than the quote and the backslash.
const char* PlainRun(const char* s, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // The SSE2 compare is signed, so bytes from 0x80 up count as negative and stop the run, just as
  // in the scalar loop below.
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - s >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    // Signed, bytes from 0x80 up are below the space too.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmplt_epi8(v, space));
    const int mask = _mm_movemask_epi8(stop);
    // Bit i of the mask is set when byte i must stop the run. A mask of 0b100, for example, gives
    // s + 2.
    if (mask != 0) return s + __builtin_ctz(static_cast<unsigned>(mask));
    s += 16;
  }
#endif
  // This loop handles the tail shorter than 16 bytes, or the whole run where SSE2 is absent.
  while (s != end) {
    const auto c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return s;
    ++s;
  }
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `p` (which has them), or -1.
int32_t Hex4(const char* p) {
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = HexDigit(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

std::string Quoted(char c) {
  // Control bytes and bytes from 0x7F up are shown in hex, so a message stays printable; a
  // newline, for example, gives "byte 0x0a".
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string("byte 0x") + kHex[static_cast<unsigned char>(c) >> 4] +
           kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return std::string("'") + c + "'";
}

}  // namespace

// The first entry is the document level. It becomes kDone once the top object opens and stays on
// the stack after that.
SnapshotReader::SnapshotReader(Tree* tree) : tree_(tree), expect_{Expect::kNode} {}

bool SnapshotReader::Fail(std::string what) {
  // Only the first error is kept. Returning false lets callers write `return Fail(...)`.
  if (status_.ok()) status_ = Status::Error("json: " + what);
  return false;
}

Status SnapshotReader::Feed(std::string_view piece) {
  if (!status_.ok() || piece.empty()) return status_;
  try {
    // With no cut token pending, the piece is parsed in place without a copy, and only an unparsed
    // tail is copied into carry_.
    if (carry_.empty()) {
      base_ = piece.data();
      const char* p = piece.data();
      const char* const end = p + piece.size();
      while (status_.ok()) {
        p = SkipSpace(p, end);
        // Step returns false either for a cut token, where status_ stays ok and the bytes are
        // kept, or for a failure.
        if (p == end || !Step(p, end, false)) break;
      }
      // offset_ counts every byte consumed, so At gives positions in the whole text.
      offset_ += static_cast<uint64_t>(p - piece.data());
      if (status_.ok()) carry_.assign(p, end);
      return status_;
    }
    // A token was cut: it goes on in this piece.
    carry_.append(piece);
    base_ = carry_.data();
    const char* p = carry_.data();
    const char* const end = p + carry_.size();
    while (status_.ok()) {
      p = SkipSpace(p, end);
      if (p == end || !Step(p, end, false)) break;
    }
    const size_t used = static_cast<size_t>(p - carry_.data());
    offset_ += used;
    // Consumed bytes are dropped, so a cut token always starts at carry_[0]. String depends on
    // this when it resumes from string_scanned_.
    carry_.erase(0, used);
  } catch (const std::bad_alloc&) {
    status_ = Status::Error("out of memory");
  }
  return status_;
}

Status SnapshotReader::Finish(NodeId* top) {
  if (!status_.ok()) return status_;
  try {
    base_ = carry_.data();
    const char* p = carry_.data();
    const char* const end = p + carry_.size();
    while (status_.ok()) {
      p = SkipSpace(p, end);
      // With last_piece true, a token at the end must complete or fail. A trailing number, for
      // example, returns 0 until this point.
      if (p == end || !Step(p, end, true)) break;
    }
    carry_.clear();
    carry_.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    status_ = Status::Error("out of memory");
  }
  if (!status_.ok()) return status_;
  // This happens when the text is empty or holds only white space.
  if (top_ == kNoNode) return status_ = Status::Error("json: the text holds no value");
  // After a complete top object, only the kDone entry is left. Text such as "{" leaves two
  // entries.
  if (expect_.size() != 1) return status_ = Status::Error("json: the text ends inside a value");
  *top = top_;
  return status_;
}

bool SnapshotReader::Push(Expect e) {
  // The document's own level is not a level of nesting.
  if (expect_.size() > kMaxJSONDepth) {
    return Fail("nested more than " + std::to_string(kMaxJSONDepth) + " levels deep (a tree deeper than " +
                std::to_string(kMaxTreeDepth) + " levels)");
  }
  expect_.push_back(e);
  return true;
}

bool SnapshotReader::Step(const char*& p, const char* end, bool last_piece) {
  switch (expect_.back()) {
    case Expect::kNode: {
      if (*p != '{') {
        std::string kind;
        // Kind takes the value only to name it in the message. A return of 0 means the value is
        // cut, and the step is retried with more text.
        if (Kind(p, end, last_piece, &kind) <= 0) return false;
        return Fail("a node must be an object, not " + kind);
      }
      // The state becomes kDone before OpenNode pushes, so closing the top object returns to
      // kDone.
      expect_.back() = Expect::kDone;
      ++p;
      OpenNode();
      return status_.ok();
    }
    case Expect::kDone:
      return Fail("text after the value");

    case Expect::kMemberOrEnd:
      // '}' is accepted only right after '{'. kMember has no '}' case, so a trailing comma fails.
      if (*p == '}') {
        ++p;
        CloseNode();
        return true;
      }
      [[fallthrough]];
    case Expect::kMember: {
      if (*p != '"') return Fail("expected a member name, found " + Quoted(*p));
      std::string_view key;
      const int r = String(p, end, last_piece, &key, true);
      if (r <= 0) return false;
      Member m = kOther;
      // Switching on the length first keeps the comparisons to the few names of that length.
      switch (key.size()) {
        case 4:
          if (key == "path") m = kPath;
          if (key == "type") m = kType;
          if (key == "size") m = kSize;
          break;
        case 5:
          if (key == "count") m = kCount;
          break;
        case 8:
          if (key == "children") m = kChildren;
          break;
      }
      Level& level = levels_.back();
      if (m != kOther) {
        // A repeated member would leave it open which value counts.
        if (level.seen & (1u << m)) {
          return Fail(std::string("member \"") + kMemberName[m] + "\" appears twice in a node");
        }
        level.seen |= static_cast<uint8_t>(1u << m);
      }
      // This remembers which member the value belongs to, since the value may arrive in a later
      // step or piece.
      level.member = m;
      expect_.back() = Expect::kMemberColon;
      return true;
    }
    case Expect::kMemberColon:
      if (*p != ':') return Fail("expected ':' after a member name, found " + Quoted(*p));
      ++p;
      expect_.back() = Expect::kMemberValue;
      return true;
    case Expect::kMemberValue:
      return MemberValue(p, end, last_piece);
    case Expect::kMemberCommaOrEnd:
      if (*p == ',') {
        ++p;
        expect_.back() = Expect::kMember;
        return true;
      }
      if (*p == '}') {
        ++p;
        CloseNode();
        return true;
      }
      return Fail("expected ',' or '}' in a node, found " + Quoted(*p));

    case Expect::kChildOrEnd:
      if (*p == '}') {
        ++p;
        // Popping returns to the node's level, which MemberValue already set to kMemberCommaOrEnd
        // before the push.
        expect_.pop_back();
        return true;
      }
      [[fallthrough]];
    case Expect::kChild: {
      if (*p != '"') return Fail("expected a member name, found " + Quoted(*p));
      std::string_view ignored;
      // Keys of "children" are only checked, not decoded, since their text is not used.
      if (String(p, end, last_piece, &ignored, false) <= 0) return false;
      expect_.back() = Expect::kChildColon;
      return true;
    }
    case Expect::kChildColon:
      if (*p != ':') return Fail("expected ':' after a member name, found " + Quoted(*p));
      ++p;
      expect_.back() = Expect::kChildValue;
      return true;
    case Expect::kChildValue:
      if (*p != '{') {
        std::string kind;
        if (Kind(p, end, last_piece, &kind) <= 0) return false;
        return Fail("a node must be an object, not " + kind);
      }
      ++p;
      // The state is set before OpenNode pushes, so that after the child closes this level expects
      // ',' or '}'.
      expect_.back() = Expect::kChildCommaOrEnd;
      OpenNode();
      return status_.ok();
    case Expect::kChildCommaOrEnd:
      if (*p == ',') {
        ++p;
        expect_.back() = Expect::kChild;
        return true;
      }
      if (*p == '}') {
        ++p;
        expect_.pop_back();
        return true;
      }
      return Fail("expected ',' or '}' among children, found " + Quoted(*p));

    case Expect::kSkipElementOrEnd:
      // Arrays and objects inside unknown members are checked for syntax but dropped. Their
      // nesting goes through Push, so the depth bound applies to them too.
      if (*p == ']') {
        ++p;
        expect_.pop_back();
        return true;
      }
      [[fallthrough]];
    case Expect::kSkipElement:
      return SkipValue(p, end, last_piece, Expect::kSkipCommaOrEnd);
    case Expect::kSkipCommaOrEnd:
      if (*p == ',') {
        ++p;
        expect_.back() = Expect::kSkipElement;
        return true;
      }
      if (*p == ']') {
        ++p;
        expect_.pop_back();
        return true;
      }
      return Fail("expected ',' or ']' in an array, found " + Quoted(*p));
    case Expect::kSkipKeyOrEnd:
      if (*p == '}') {
        ++p;
        expect_.pop_back();
        return true;
      }
      [[fallthrough]];
    case Expect::kSkipKey: {
      if (*p != '"') return Fail("expected a member name, found " + Quoted(*p));
      std::string_view ignored;
      if (String(p, end, last_piece, &ignored, false) <= 0) return false;
      expect_.back() = Expect::kSkipColon;
      return true;
    }
    case Expect::kSkipColon:
      if (*p != ':') return Fail("expected ':' after a member name, found " + Quoted(*p));
      ++p;
      expect_.back() = Expect::kSkipMemberValue;
      return true;
    case Expect::kSkipMemberValue:
      return SkipValue(p, end, last_piece, Expect::kSkipMemberCommaOrEnd);
    case Expect::kSkipMemberCommaOrEnd:
      if (*p == ',') {
        ++p;
        expect_.back() = Expect::kSkipKey;
        return true;
      }
      if (*p == '}') {
        ++p;
        expect_.pop_back();
        return true;
      }
      return Fail("expected ',' or '}' in an object, found " + Quoted(*p));
  }
  // This is reached only if expect_ holds a value outside the enum.
  return Fail("internal state");
}

bool SnapshotReader::SkipValue(const char*& p, const char* end, bool last_piece, Expect after) {
  switch (*p) {
    case '{':
    case '[': {
      const bool object = *p == '{';
      // The outer level is set to `after` before the push, so the closing bracket's pop lands
      // there. Scalars set it only once taken, so a cut value is retried whole.
      expect_.back() = after;
      if (!Push(object ? Expect::kSkipKeyOrEnd : Expect::kSkipElementOrEnd)) return false;
      ++p;
      return true;
    }
    case '"': {
      std::string_view ignored;
      if (String(p, end, last_piece, &ignored, false) <= 0) return false;
      break;
    }
    case 't':
    case 'f':
    case 'n':
      // The literal is chosen by its first byte. A piece ending in "fal", for example, returns 0
      // and waits for more text.
      if (Literal(p, end, last_piece, *p == 't' ? "true" : *p == 'f' ? "false" : "null") <= 0) {
        return false;
      }
      break;
    default: {
      bool integer, too_large;
      int64_t value;
      // Number reports any other byte. For example, "[1,]" fails with "unexpected ']'".
      if (Number(p, end, last_piece, &integer, &value, &too_large) <= 0) return false;
    }
  }
  expect_.back() = after;
  return true;
}

bool SnapshotReader::MemberValue(const char*& p, const char* end, bool last_piece) {
  Level& level = levels_.back();
  const Member m = level.member;
  const char* name = m == kOther ? "" : kMemberName[m];
  auto wrong = [&](const char* wanted) {
    std::string kind;
    // This also returns false when the value is cut. status_ then stays ok, and the member value
    // is retried from the same state.
    if (Kind(p, end, last_piece, &kind) <= 0) return false;
    return Fail(std::string("member \"") + name + "\" must be " + wanted + ", not " + kind);
  };
  if (m == kOther) return SkipValue(p, end, last_piece, Expect::kMemberCommaOrEnd);
  // The seen bit stays set, so a null member cannot be followed by a real one of the same name.
  if (*p == 'n') {
    // A null member counts as absent.
    if (Literal(p, end, last_piece, "null") <= 0) return false;
    expect_.back() = Expect::kMemberCommaOrEnd;
    return true;
  }
  switch (m) {
    case kPath: {
      if (*p != '"') return wrong("a string");
      std::string_view path;
      if (String(p, end, last_piece, &path, true) <= 0) return false;
      // System calls would end the path at the NUL and act on another
      // file than the one shown.
      if (path.find('\0') != std::string_view::npos) {
        return Fail("member \"path\" holds a NUL character, which no path can hold");
      }
      SetPath(path);
      break;
    }
    case kChildren:
      if (*p != '{') return wrong("an object");
      // As with SkipValue, the level is set first so that the pop of "children" returns to it.
      expect_.back() = Expect::kMemberCommaOrEnd;
      if (!Push(Expect::kChildOrEnd)) return false;
      ++p;
      return true;
    case kCount:
    case kType:
    case kSize: {
      if (*p != '-' && (*p < '0' || *p > '9')) return wrong("an integer");
      const char* start = p;
      bool integer, too_large;
      int64_t value;
      if (Number(p, end, last_piece, &integer, &value, &too_large) <= 0) return false;
      if (!integer) {
        // p is rewound so that wrong can parse the number again to name it. For "size": 1.5, the
        // message says "not a number with a fraction or an exponent".
        p = start;
        return wrong("an integer");
      }
      // Number accepts integers from 2^63 to 2^64 − 1 and flags them too_large. Here they fall
      // outside the signed range of the tree's figures.
      if (too_large) {
        return Fail(std::string("member \"") + name + "\" is outside the signed 64-bit range");
      }
      // Sizes and counts: a tree never holds a negative one, and one would
      // reach every total above it.
      if (value < 0 && m != kType) return Fail(std::string("member \"") + name + "\" is negative");
      const NodeId n = level.node;
      if (m == kType) {
        tree_->SetType(n, value);
      } else if (m == kCount) {
        // Each call keeps the other figure as currently stored, so "count" and "size" may come in
        // either order.
        tree_->SetSums(n, tree_->Size(n), value, 0);
      } else {
        tree_->SetSums(n, value, tree_->Count(n), 0);
      }
      break;
    }
    case kOther:
      break;
  }
  expect_.back() = Expect::kMemberCommaOrEnd;
  return true;
}

void SnapshotReader::OpenNode() {
  // If the depth bound fails, no node is made.
  if (!Push(Expect::kMemberOrEnd)) return;
  const NodeId n = tree_->NewNode({});
  // What absent members leave: kind 0, figures 0.
  tree_->SetFigures(n, NodeDir, 0, 0);
  // parent_length records path_ before this node touches it, so CloseNode can cut it back.
  Level level{n, kNoNode, path_.size()};
  if (levels_.empty()) {
    top_ = n;
  } else {
    // Linked at once, in the order of the text.
    Level& parent = levels_.back();
    tree_->SetParent(n, parent.node);
    if (parent.last == kNoNode) {
      tree_->SetFirstChild(parent.node, n);
    } else {
      // parent.last lets each new child be appended without walking the sibling list.
      tree_->SetNextSibling(parent.last, n);
    }
    parent.last = n;
  }
  levels_.push_back(level);
}

void SnapshotReader::CloseNode() {
  const Level& level = levels_.back();
  // A node that replaced path_ gets the parent's path back from saved_. Otherwise any suffix the
  // node appended is cut off; this does nothing for a node without a path.
  if (level.path_saved) {
    path_ = std::move(saved_.back());
    saved_.pop_back();
  } else {
    path_.resize(level.parent_length);
  }
  levels_.pop_back();
  expect_.pop_back();
}

void SnapshotReader::SetPath(std::string_view path) {
  Level& level = levels_.back();
  // The parent's path is known only if its "path" member came before this child's object.
  const bool parent_known = levels_.size() > 1 && levels_[levels_.size() - 2].path_known;
  // path_ holds the parent's path when it is known: its children that came
  // before gave it back as they closed.
  const size_t n = path_.size();
  // The path must extend the parent's path by a '/' and at least one more byte. With parent "/a",
  // the child "/a/b" extends it (4 > 3, path[2] == '/'), but "/ab" and "/a/" do not.
  const bool extends = parent_known && path.size() > n + 1 && path[n] == '/' &&
                       path.substr(0, n) == path_;
  if (parent_known) {
    tree_->SetPathBelow(level.node, path_, path);
  } else {
    // The top, or a node whose parent's path comes after its children, if
    // at all: held whole.
    tree_->SetPath(level.node, path);
  }
  if (extends) {
    // Appending costs only the new suffix, here "/b", and CloseNode trims it back to length 2.
    path_.append(path.substr(n));
  } else if (levels_.size() == 1) {
    path_.assign(path);
  } else {
    // Any other path replaces path_ whole, and the old one waits in saved_ until this node closes.
    saved_.push_back(std::move(path_));
    path_.assign(path);
    level.path_saved = true;
  }
  level.path_known = true;
}

// The kind is decided from the first byte, and p does not move, except for numbers, which are
// parsed whole. That way a cut number gives 0 rather than a message.
int SnapshotReader::Kind(const char*& p, const char* end, bool last_piece, std::string* kind) {
  switch (*p) {
    case '{': *kind = "an object"; return 1;
    case '[': *kind = "an array"; return 1;
    case '"': *kind = "a string"; return 1;
    case 't':
    case 'f': *kind = "a boolean"; return 1;
    case 'n': *kind = "null"; return 1;
    default:
      break;
  }
  bool integer, too_large;
  int64_t value;
  const int r = Number(p, end, last_piece, &integer, &value, &too_large);
  if (r > 0) *kind = integer ? "an integer" : "a number with a fraction or an exponent";
  return r;
}

int SnapshotReader::Literal(const char*& p, const char* end, bool last_piece, std::string_view word) {
  const size_t have = static_cast<size_t>(end - p);
  if (have < word.size()) {
    // Fewer bytes than the word are a cut only if they match its start and more text may follow.
    // Otherwise the text ends there.
    if (!last_piece && word.substr(0, have) == std::string_view(p, have)) return 0;
    Fail("unexpected end of text");
    return -1;
  }
  if (std::string_view(p, word.size()) != word) {
    Fail("invalid literal at byte " + std::to_string(At(p)));
    return -1;
  }
  p += word.size();
  return 1;
}

int SnapshotReader::Number(const char*& p, const char* end, bool last_piece, bool* integer,
                           int64_t* value, bool* too_large) {
  // The whole run of bytes that can occur in a number is taken first and then checked against the
  // grammar, so "01" or "1.2.3" fail rather than splitting into tokens.
  const char* q = p;
  while (q != end && ((*q >= '0' && *q <= '9') || *q == '-' || *q == '+' || *q == '.' ||
                      *q == 'e' || *q == 'E')) {
    ++q;
  }
  // A run reaching the piece's end may go on in the next piece.
  if (q == end && !last_piece) return 0;
  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, and nothing else.
  const char* s = p;
  const bool negative = s != q && *s == '-';
  if (negative) ++s;
  const char* digits = s;
  while (s != q && *s >= '0' && *s <= '9') ++s;
  // A number needs at least one digit and no leading zero: "0" is accepted, "012" is not.
  bool ok = s != digits && !(*digits == '0' && s - digits > 1);
  const char* int_end = s;
  *integer = true;
  if (ok && s != q && *s == '.') {
    *integer = false;
    const char* f = ++s;
    while (s != q && *s >= '0' && *s <= '9') ++s;
    ok = s != f;
  }
  if (ok && s != q && (*s == 'e' || *s == 'E')) {
    *integer = false;
    ++s;
    if (s != q && (*s == '+' || *s == '-')) ++s;
    const char* e = s;
    while (s != q && *s >= '0' && *s <= '9') ++s;
    ok = s != e;
  }
  if (!ok || s != q) {
    // No number byte at all means the value starts with a byte that fits no JSON value.
    if (q == p) {
      Fail("unexpected " + Quoted(*p) + " at byte " + std::to_string(At(p)));
    } else {
      Fail("invalid number at byte " + std::to_string(At(p)));
    }
    return -1;
  }
  *too_large = false;
  *value = 0;
  if (*integer) {
    // Accumulated negatively: the range below zero is one longer.
    int64_t v = 0;
    for (const char* d = digits; d != int_end; ++d) {
      if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, *d - '0', &v)) {
        *too_large = true;
        break;
      }
    }
    if (!*too_large && !negative) {
      if (v == std::numeric_limits<int64_t>::min()) {
        *too_large = true;
      } else {
        v = -v;
      }
    }
    *value = v;
    // The largest 64-bit unsigned value has 20 digits, and leading zeros are refused, so 21 or
    // more digits cannot fit.
    if (*too_large && int_end - digits > 20) {
      // Past 64 bits even unsigned.
      Fail("integer too large for 64 bits at byte " + std::to_string(At(p)));
      return -1;
    }
    // Negative overflows with at most 20 digits are left to the caller. A positive one fails here
    // only above 18446744073709551615.
    if (*too_large && !negative) {
      // Between 2^63 and 2^64 - 1: a 64-bit value, not a signed one.
      uint64_t u = 0;
      for (const char* d = digits; d != int_end; ++d) {
        if (__builtin_mul_overflow(u, 10u, &u) || __builtin_add_overflow(u, static_cast<uint64_t>(*d - '0'), &u)) {
          Fail("integer too large for 64 bits at byte " + std::to_string(At(p)));
          return -1;
        }
      }
    }
  }
  p = q;
  return 1;
}

int SnapshotReader::String(const char*& p, const char* end, bool last_piece,
                           std::string_view* value, bool want_value) {
  // p is at the opening quote. A string cut before goes on where the scan
  // stopped.
  const char* s = p + 1 + string_scanned_;
  for (;;) {
    s = PlainRun(s, end);
    if (s == end) break;
    const auto c = static_cast<unsigned char>(*s);
    if (c == '"') break;
    if (c == '\\') {
      string_escapes_ = true;
      // A backslash as the last byte is a cut. string_scanned_ then points at the backslash, so
      // the escape is read whole next time.
      if (end - s < 2) break;
      s += 2;
      continue;
    }
    if (c < 0x20) {
      Fail("control character in a string at byte " + std::to_string(At(s)));
      return -1;
    }
    // PlainRun stops on every byte from 0x80 up. Such bytes are stepped over one at a time here
    // and checked as UTF-8 later, so all-ASCII strings skip the check.
    string_high_ = true;
    ++s;
  }
  if (s == end || (*s == '\\')) {
    if (last_piece) {
      Fail("unexpected end of text in a string");
      return -1;
    }
    string_scanned_ = static_cast<size_t>(s - p) - 1;
    return 0;
  }
  const std::string_view raw(p + 1, static_cast<size_t>(s - p - 1));
  const bool escapes = string_escapes_;
  const bool high = string_high_;
  string_scanned_ = 0;
  string_escapes_ = string_high_ = false;
  if (!escapes) {
    if (high && !utf8::IsValid(raw)) {
      Fail("a string that is not valid UTF-8 at byte " + std::to_string(At(p)));
      return -1;
    }
    *value = raw;
    p = s + 1;
    return 1;
  }
  // With escapes: decoded into scratch_ (or only checked), piece by piece.
  scratch_.clear();
  size_t i = 0;
  while (i < raw.size()) {
    size_t next = raw.find('\\', i);
    if (next == std::string_view::npos) next = raw.size();
    const std::string_view part = raw.substr(i, next - i);
    // Each run between escapes is checked separately. Backslash is ASCII, so splitting there never
    // cuts a multibyte character.
    if (high && !utf8::IsValid(part)) {
      Fail("a string that is not valid UTF-8 at byte " + std::to_string(At(p)));
      return -1;
    }
    if (want_value) scratch_.append(part);
    i = next;
    if (i == raw.size()) break;
    const char e = raw[i + 1];  // the scan made sure it is there
    i += 2;
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        int32_t cp = raw.size() - i >= 4 ? Hex4(raw.data() + i) : -1;
        if (cp < 0) {
          Fail("invalid \\u escape in a string at byte " + std::to_string(At(p)));
          return -1;
        }
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A pair of surrogates stands for one character above U+FFFF.
          const int32_t low = raw.size() - i >= 6 && raw[i] == '\\' && raw[i + 1] == 'u'
                                  ? Hex4(raw.data() + i + 2)
                                  : -1;
          if (low < 0xDC00 || low > 0xDFFF) {
            Fail("a lone surrogate in a string at byte " + std::to_string(At(p)));
            return -1;
          }
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          Fail("a lone surrogate in a string at byte " + std::to_string(At(p)));
          return -1;
        }
        if (want_value) utf8::Append(static_cast<char32_t>(cp), &scratch_);
        continue;
      }
      default:
        Fail("invalid escape in a string at byte " + std::to_string(At(p)));
        return -1;
    }
    if (want_value) scratch_.push_back(plain);
  }
  *value = scratch_;
  p = s + 1;
  return 1;
}

Status ReadNodeJSON(PaddedText* text, Tree* tree, NodeId* top) {
  SnapshotReader reader(tree);
  Status st = reader.Feed(text->view());
  *text = PaddedText();
  if (!st.ok()) return st;
  return reader.Finish(top);
}

}  // namespace tarvex::node
