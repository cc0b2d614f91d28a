// The stream is the first node's record, then blocks: a block holds the
// records of one node's children, in the order of its child list. The
// first block is that of the first node; after each block come the blocks
// of its children that have children, in order, each followed by those of
// its own descendants (depth first). A record is the node's kind (one
// byte), size and count (eight bytes each), its number of children and of
// portions given away (four bytes each), its name's length (two bytes),
// the name, and each portion's receiver and number (four bytes each), all
// in the machine's byte order: every process of a walk runs on machines of
// one kind. Nothing in the stream depends on how deep the tree is.
#include "mpi/subtree_stream.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace tarvex::node {

namespace {

constexpr size_t kFixedBytes = 1 + 8 + 8 + 4 + 4 + 2;
constexpr size_t kHandoutBytes = 4 + 4;

template <typename T>
void Put(std::string* out, T value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out->append(bytes, sizeof value);
}

template <typename T>
T Get(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

uint32_t ChildCount(const Tree& tree, NodeId node) {
  uint32_t n = 0;
  for (NodeId c = tree.FirstChild(node); c != kNoNode; c = tree.NextSibling(c)) ++n;
  return n;
}

// One record, as read: its name points into the chunk.
struct Parsed {
  PathNodeType type;
  int64_t size;
  int64_t count;
  uint32_t children;
  uint32_t handouts;
  std::string_view name;
  const char* handout_at;
};

// Parses the record at `*at`, moving past it; false when `end` comes first.
bool Parse(const char** at, const char* end, Parsed* out) {
  const char* p = *at;
  if (static_cast<size_t>(end - p) < kFixedBytes) return false;
  out->type = static_cast<uint8_t>(*p);
  out->size = Get<int64_t>(p + 1);
  out->count = Get<int64_t>(p + 9);
  out->children = Get<uint32_t>(p + 17);
  out->handouts = Get<uint32_t>(p + 21);
  const uint16_t name_len = Get<uint16_t>(p + 25);
  p += kFixedBytes;
  const size_t rest = size_t{name_len} + size_t{out->handouts} * kHandoutBytes;
  if (static_cast<size_t>(end - p) < rest) return false;
  out->name = std::string_view(p, name_len);
  out->handout_at = p + name_len;
  *at = p + rest;
  return true;
}

}  // namespace

SubtreeWriter::SubtreeWriter(const Tree& tree, NodeId from, const HandoutMap& given)
    : tree_(tree), given_(given), from_(from) {}

void SubtreeWriter::WriteRecord(NodeId node, std::string* out) {
  // Scanned kinds are 0 to 3; the stream carries nothing else.
  out->push_back(static_cast<char>(static_cast<uint8_t>(tree_.Type(node))));
  Put<int64_t>(out, tree_.Size(node));
  Put<int64_t>(out, tree_.Count(node));
  Put<uint32_t>(out, ChildCount(tree_, node));
  auto it = given_.find(node);
  const uint32_t handouts = it == given_.end() ? 0 : static_cast<uint32_t>(it->second.size());
  Put<uint32_t>(out, handouts);
  // A top node holds a path, which is not sent; entry names fit in 16 bits.
  const std::string_view name = node == from_ ? std::string_view() : tree_.Name(node);
  Put<uint16_t>(out, static_cast<uint16_t>(name.size()));
  out->append(name);
  for (uint32_t i = 0; i < handouts; ++i) {
    Put<int32_t>(out, it->second[i].receiver);
    Put<uint32_t>(out, it->second[i].seq);
  }
}

bool SubtreeWriter::Write(size_t bytes, std::string* out) {
  if (!started_) {
    started_ = true;
    WriteRecord(from_, out);
    parent_ = from_;
    next_ = tree_.FirstChild(from_);
  }
  while (out->size() < bytes) {
    if (next_ != kNoNode) {
      WriteRecord(next_, out);
      if (tree_.FirstChild(next_) != kNoNode) expand_.push_back(next_);
      next_ = tree_.NextSibling(next_);
      continue;
    }
    // The block is done: its children's blocks come next, the first first.
    todo_.insert(todo_.end(), expand_.rbegin(), expand_.rend());
    expand_.clear();
    if (todo_.empty()) return false;
    parent_ = todo_.back();
    todo_.pop_back();
    next_ = tree_.FirstChild(parent_);
  }
  return next_ != kNoNode || !expand_.empty() || !todo_.empty();
}

SubtreeReader::SubtreeReader(Tree* tree, NodeId parent, int32_t sender)
    : tree_(tree), top_(parent), sender_(sender) {}

Status SubtreeReader::Read(std::string_view chunk, std::vector<Graft>* grafts) {
  const Status damaged = Status::Error("damaged subtree from process " + std::to_string(sender_));
  const char* at = chunk.data();
  const char* end = at + chunk.size();
  auto note_handouts = [&](const Parsed& p, NodeId node) {
    for (uint32_t i = 0; i < p.handouts; ++i) {
      const char* h = p.handout_at + i * kHandoutBytes;
      grafts->push_back({sender_, {Get<int32_t>(h), Get<uint32_t>(h + 4)}, node});
    }
  };
  Parsed p;
  if (!started_) {
    if (!Parse(&at, end, &p)) return damaged;
    started_ = true;
    tree_->AddUp(top_, {p.size, p.count, 0});
    note_handouts(p, top_);
    parent_ = top_;
    left_ = p.children;
  }
  std::vector<Parsed> batch;
  while (at < end) {
    if (left_ == 0) {
      if (todo_.empty()) return damaged;  // more than the subtree
      std::tie(parent_, left_) = todo_.back();
      todo_.pop_back();
      continue;
    }
    // The records of this block that the chunk holds become children
    // together, put in front of those the parent has (the order of
    // children means nothing).
    batch.clear();
    while (batch.size() < left_ && at < end) {
      if (!Parse(&at, end, &p)) return damaged;
      batch.push_back(p);
    }
    const NodeId old_first = tree_->FirstChild(parent_);
    tree_->SetFirstChild(parent_, kNoNode);
    const NodeId first = tree_->NewChildren(parent_, kNoNode, batch.size(),
                                            [&](size_t i) { return batch[i].name; });
    tree_->SetNextSibling(first + static_cast<NodeId>(batch.size()) - 1, old_first);
    for (size_t i = 0; i < batch.size(); ++i) {
      const NodeId node = first + static_cast<NodeId>(i);
      tree_->SetFigures(node, batch[i].type, batch[i].size, batch[i].count);
      note_handouts(batch[i], node);
      if (batch[i].children > 0) expand_.emplace_back(node, batch[i].children);
    }
    left_ -= static_cast<uint32_t>(batch.size());
    if (left_ == 0) {
      todo_.insert(todo_.end(), expand_.rbegin(), expand_.rend());
      expand_.clear();
    }
  }
  return Status();
}

}  // namespace tarvex::node
