#include "node/arena.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>

namespace tarvex::node {

struct BlockHeader {
  NodeArena* arena;
  size_t capacity;  // nodes that fit
  size_t used;      // nodes constructed, written only by the owning cursor
  PathNode* Nodes() { return reinterpret_cast<PathNode*>(this + 1); }
};
static_assert(sizeof(BlockHeader) % alignof(PathNode) == 0);

namespace {

// Maps `bytes` of fresh memory starting at a multiple of kBlockAlign.
void* MapAligned(size_t bytes) {
  const size_t align = NodeArena::kBlockAlign;
  size_t span = bytes + align;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + align - 1) & ~(align - 1);
  if (aligned > start) munmap(raw, aligned - start);
  uintptr_t end = start + span;
  uintptr_t used_end = aligned + bytes;
  if (end > used_end) munmap(reinterpret_cast<void*>(used_end), end - used_end);
  return reinterpret_cast<void*>(aligned);
}

size_t BlockBytes(const BlockHeader* b) {
  return sizeof(BlockHeader) + b->capacity * sizeof(PathNode);
}

}  // namespace

std::shared_ptr<NodeArena> NodeArena::Create() {
  return std::shared_ptr<NodeArena>(new NodeArena());
}

NodeArena::~NodeArena() {
  // Every node goes before any block: a node's destructor looks at the block
  // headers of its children.
  for (BlockHeader* b : blocks_) {
    PathNode* nodes = b->Nodes();
    for (size_t i = 0; i < b->used; ++i) nodes[i].~PathNode();
  }
  for (BlockHeader* b : blocks_) munmap(b, BlockBytes(b));
  for (char* c : chunks_) std::free(c);
}

NodeArena* NodeArena::Of(const PathNode* node) {
  auto base = reinterpret_cast<uintptr_t>(node) & ~(kBlockAlign - 1);
  return reinterpret_cast<BlockHeader*>(base)->arena;
}

BlockHeader* NodeArena::NewBlock() {
  std::lock_guard<std::mutex> lock(mu_);
  size_t bytes = next_block_bytes_;
  if (next_block_bytes_ < kBlockAlign) next_block_bytes_ *= 2;
  auto* b = static_cast<BlockHeader*>(MapAligned(bytes));
  b->arena = this;
  b->capacity = (bytes - sizeof(BlockHeader)) / sizeof(PathNode);
  b->used = 0;
  blocks_.push_back(b);
  return b;
}

char* NodeArena::NewChunk(size_t at_least, size_t* got) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t bytes = next_chunk_bytes_;
  if (next_chunk_bytes_ < (size_t{1} << 20)) next_chunk_bytes_ *= 2;
  if (bytes < at_least) bytes = at_least;
  if (got != nullptr) *got = bytes;
  char* c = static_cast<char*>(std::malloc(bytes));
  if (c == nullptr) throw std::bad_alloc();
  chunks_.push_back(c);
  return c;
}

const char* NodeArena::CopyString(std::string_view text) {
  char* c = NewChunk(text.size() + 1, nullptr);
  std::memcpy(c, text.data(), text.size());
  c[text.size()] = '\0';
  return c;
}

char* NodeArena::Cursor::AllocBytes(size_t n) {
  if (n > bytes_left_) {
    if (n > (64 << 10)) return arena_->NewChunk(n, nullptr);  // a chunk of its own
    bytes_ = arena_->NewChunk(n, &bytes_left_);
  }
  char* p = bytes_;
  bytes_ += n;
  bytes_left_ -= n;
  return p;
}

PathNode* NodeArena::Cursor::NewNode(std::string_view path) {
  char* p = AllocBytes(path.size() + 1);
  if (!path.empty()) std::memcpy(p, path.data(), path.size());
  p[path.size()] = '\0';
  return Place(p, path.size());
}

PathNode* NodeArena::Cursor::NewChildNode(std::string_view parent_path, std::string_view name) {
  size_t len = parent_path.size() + 1 + name.size();
  char* p = AllocBytes(len + 1);
  if (!parent_path.empty()) std::memcpy(p, parent_path.data(), parent_path.size());
  p[parent_path.size()] = '/';
  std::memcpy(p + parent_path.size() + 1, name.data(), name.size());
  p[len] = '\0';
  return Place(p, len);
}

PathNode* NodeArena::Cursor::Place(const char* path, size_t len) {
  if (block_ == nullptr || block_->used == block_->capacity) block_ = arena_->NewBlock();
  PathNode* slot = block_->Nodes() + block_->used;
  PathNode* node = new (slot) PathNode(path, static_cast<uint32_t>(len));
  ++block_->used;
  return node;
}

void NodeBuilder::AdoptChildren(PathNode* n, ChildList* list) {
  n->children_ = list;
  if (list == nullptr) return;
  for (PathNode* c : list->items) c->parent_ = n;
}

}  // namespace tarvex::node
