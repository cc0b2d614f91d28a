#include "snapshot/json_reader.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tree/tree.h"

namespace tarvex::node {

static_assert(PaddedText::kPadding >= simdjson::SIMDJSON_PADDING);
static_assert(kMaxJSONText + PaddedText::kPadding <= simdjson::SIMDJSON_MAXSIZE_BYTES);

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

constexpr size_t kMaxJSONDepth = 2 * kMaxTreeDepth + 1;

enum Member { kPath, kChildren, kCount, kType, kSize, kOther };
constexpr const char* kMemberName[] = {"path", "children", "count", "type", "size"};

Member Identify(std::string_view key) {
  switch (key.size()) {
    case 4:
      if (key == "path") return kPath;
      if (key == "type") return kType;
      if (key == "size") return kSize;
      break;
    case 5:
      if (key == "count") return kCount;
      break;
    case 8:
      if (key == "children") return kChildren;
      break;
  }
  return kOther;
}

const char* KindName(element_type t) {
  switch (t) {
    case element_type::ARRAY: return "an array";
    case element_type::OBJECT: return "an object";
    case element_type::INT64:
    case element_type::UINT64: return "an integer";
    case element_type::DOUBLE: return "a number with a fraction or an exponent";
    case element_type::STRING: return "a string";
    case element_type::BOOL: return "a boolean";
    case element_type::NULL_VALUE: return "null";
  }
  return "an unknown value";
}

Status WrongKind(Member m, const char* wanted, element_type found) {
  return Status::Error(std::string("json: member \"") + kMemberName[m] + "\" must be " + wanted +
               ", not " + KindName(found));
}

// The members of one node object; absent and null members stay empty.
struct NodeFields {
  std::string_view path;
  object children;
  bool has_children = false;
  int64_t count = 0;
  int64_t type = 0;  // NodeDir
  int64_t size = 0;
};

Status ReadInteger(Member m, element value, int64_t* out) {
  switch (value.type()) {
    case element_type::INT64:
      *out = value.get_int64().value_unsafe();
      return Status();
    case element_type::UINT64:
      return Status::Error(std::string("json: member \"") + kMemberName[m] +
                   "\" is outside the signed 64-bit range");
    default:
      return WrongKind(m, "an integer", value.type());
  }
}

// Sizes and counts: a tree never holds a negative one, and one would reach
// every total above it.
Status ReadNonNegative(Member m, element value, int64_t* out) {
  if (Status err = ReadInteger(m, value, out); !err.ok()) return err;
  if (*out < 0) {
    return Status::Error(std::string("json: member \"") + kMemberName[m] + "\" is negative");
  }
  return Status();
}

Status ReadFields(element el, NodeFields* f) {
  if (el.type() != element_type::OBJECT) {
    return Status::Error(std::string("json: a node must be an object, not ") + KindName(el.type()));
  }
  unsigned seen = 0;
  const object obj = el.get_object().value_unsafe();
  for (auto field : obj) {
    Member m = Identify(field.key);
    if (m == kOther) continue;
    // A repeated member would leave it open which value counts.
    if (seen & (1u << m)) {
      return Status::Error(std::string("json: member \"") + kMemberName[m] + "\" appears twice in a node");
    }
    seen |= 1u << m;
    element v = field.value;
    element_type t = v.type();
    if (t == element_type::NULL_VALUE) continue;
    switch (m) {
      case kPath:
        if (t != element_type::STRING) return WrongKind(m, "a string", t);
        f->path = v.get_string().value_unsafe();
        // System calls would end the path at the NUL and act on another
        // file than the one shown.
        if (f->path.find('\0') != std::string_view::npos) {
          return Status::Error("json: member \"path\" holds a NUL character, which no path can hold");
        }
        break;
      case kChildren:
        if (t != element_type::OBJECT) return WrongKind(m, "an object", t);
        f->children = v.get_object().value_unsafe();
        f->has_children = true;
        break;
      case kCount:
        if (Status err = ReadNonNegative(m, v, &f->count); !err.ok()) return err;
        break;
      case kType:
        if (Status err = ReadInteger(m, v, &f->type); !err.ok()) return err;
        break;
      case kSize:
        if (Status err = ReadNonNegative(m, v, &f->size); !err.ok()) return err;
        break;
      case kOther:
        break;
    }
  }
  return Status();
}

// A "children" object being read: the members still to come, the node
// that receives them, its path and its last child so far.
struct Level {
  object::iterator it;
  object::iterator end;
  NodeId node;
  std::string_view path;
  NodeId last = kNoNode;
};

// A new node from `f` below `parent` (whose path is `parent_path`), or a
// top node without parent; when it has children, a level for them goes on
// `stack`.
NodeId MakeNode(Tree* tree, const NodeFields& f, NodeId parent, std::string_view parent_path,
                std::vector<Level>* stack) {
  NodeId n;
  if (parent == kNoNode) {
    n = tree->NewNode(f.path);
  } else {
    n = tree->NewNode({});
    tree->SetPathBelow(n, parent_path, f.path);
    tree->SetParent(n, parent);
  }
  tree->SetFigures(n, f.type, f.size, f.count);
  if (f.has_children && f.children.size() > 0) {
    stack->push_back({f.children.begin(), f.children.end(), n, f.path});
  }
  return n;
}

// Builds the node of `value` and everything below it as a top node;
// `*out` gets it.
Status BuildSubtree(Tree* tree, element value, NodeId* out) {
  std::vector<Level> stack;
  NodeFields fields;
  if (Status err = ReadFields(value, &fields); !err.ok()) return err;
  *out = MakeNode(tree, fields, kNoNode, {}, &stack);
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.it == level.end) {
      stack.pop_back();
      continue;
    }
    element child_value = level.it.value();
    ++level.it;
    fields = NodeFields();
    if (Status err = ReadFields(child_value, &fields); !err.ok()) return err;
    // Linked while the node is at hand, in document order: a separate pass
    // over the finished tree would meet every node again, long after it
    // left the cache.
    const size_t at = stack.size() - 1;
    NodeId parent = level.node;
    NodeId child = MakeNode(tree, fields, parent, level.path, &stack);  // may grow `stack`
    NodeId& last = stack[at].last;
    if (last == kNoNode) {
      tree->SetFirstChild(parent, child);
    } else {
      tree->SetNextSibling(last, child);
    }
    last = child;
  }
  return Status();
}

}  // namespace

Status ReadNodeJSON(PaddedText* text, Tree* tree, NodeId* top) {
  try {
    if (text->size() > kMaxJSONText) return Status::Error("json: text too large");
    simdjson::dom::parser parser;
    const size_t capacity = std::max<size_t>(text->size(), 64);
    // Each level of nesting takes a bracket of the text: a shorter text
    // needs a shorter stack.
    auto code = parser.allocate(capacity, std::min(kMaxJSONDepth, capacity + 1));
    if (!code) code = parser.doc.allocate(capacity);
    if (code) return Status::Error(std::string("json: ") + simdjson::error_message(code));
    // The parser's work buffers come from new[]; they are several times the
    // text's size, so their page faults would cost more than the parsing.
    // Sizes are lower bounds of what simdjson 3 allocates for `capacity`.
    AdviseHugePages(parser.implementation->structural_indexes.get(), 4 * capacity);
    AdviseHugePages(parser.doc.tape.get(), 8 * capacity);
    AdviseHugePages(parser.doc.string_buf.get(), 5 * capacity / 3);
    element doc;
    code = parser.parse(text->data(), text->size(), false).get(doc);
    if (code == simdjson::DEPTH_ERROR) {
      return Status::Error("json: nested more than " + std::to_string(kMaxJSONDepth) +
                   " levels deep (a tree deeper than " + std::to_string(kMaxTreeDepth) +
                   " levels)");
    }
    if (code) return Status::Error(std::string("json: ") + simdjson::error_message(code));
    // The document keeps its strings in a buffer of its own: neither the
    // text nor the parse's index of it is needed any more.
    *text = PaddedText();
    parser.implementation->structural_indexes.reset();
    return BuildSubtree(tree, doc, top);
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
}

}  // namespace tarvex::node
