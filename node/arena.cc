/*
 * Provides the storage behind tree nodes. Nodes go into blocks mapped at multiples of kBlockAlign,
 * each opening with a BlockHeader, so Of finds a node's arena by masking its address. Path bytes
 * and children lists are bump-allocated from chunks through a per-thread Cursor, and one-off
 * pieces come from malloc. NewBlock, NewChunk and NewExact take the arena mutex, while a Cursor
 * touches only its own block and chunk. Lists holding children of other arenas record those arenas
 * through Keep; the destructor clears the parent links of such children and drops those references
 * before it unmaps and frees all it allocated.
 */
#include "node/arena.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>

namespace tarvex::node {

// Sits at the start of every node block; the nodes follow directly after it, which the
// static_assert keeps aligned for PathNode.
struct BlockHeader {
  NodeArena* arena;
  size_t capacity;  // nodes that fit
  size_t used;      // nodes constructed, written only by the owning cursor
  PathNode* Nodes() { return reinterpret_cast<PathNode*>(this + 1); }
};
static_assert(sizeof(BlockHeader) % alignof(PathNode) == 0);

namespace {

// Chunks at least this large are mapped directly, so that their memory goes
// back to the system with the arena.
constexpr size_t kMapBytes = 256 << 10;

// Maps `bytes` of fresh memory starting at a multiple of kBlockAlign.
void* MapAligned(size_t bytes) {
  const size_t align = NodeArena::kBlockAlign;
  // Maps one alignment more than needed so that an aligned start with `bytes` after it always
  // fits, then unmaps the slack on both sides.
  size_t span = bytes + align;
  // PROT_NONE with MAP_NORESERVE only reserves addresses; the trimmed parts never need memory.
  void* raw = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + align - 1) & ~(align - 1);
  if (aligned > start) munmap(raw, aligned - start);
  uintptr_t end = start + span;
  uintptr_t used_end = aligned + bytes;
  if (end > used_end) munmap(reinterpret_cast<void*>(used_end), end - used_end);
  // Pages are not filled in advance: the last block of each thread is
  // mostly unused, and memory per entry matters more than the page faults.
  void* p = mmap(reinterpret_cast<void*>(aligned), bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  // The reserved aligned range is given back before throwing.
  if (p == MAP_FAILED) {
    munmap(reinterpret_cast<void*>(aligned), bytes);
    throw std::bad_alloc();
  }
  return p;
}

// The length handed to munmap is worked out from the header alone.
size_t BlockBytes(const BlockHeader* b) {
  return sizeof(BlockHeader) + b->capacity * sizeof(PathNode);
}

}  // namespace

std::shared_ptr<NodeArena> NodeArena::Create() {
  return std::shared_ptr<NodeArena>(new NodeArena());
}

NodeArena::~NodeArena() {
  // Nodes need no destruction; only lists that keep other arenas hold
  // anything. Children there that outlive this arena lose their back-link.
  for (PathNode* holder : holders_) {
    ChildList* list = NodeBuilder::Children(holder);
    if (list == nullptr || list->keeps == nullptr) continue;
    for (PathNode* c : list->span()) {
      if (Of(c) != this) NodeBuilder::SetParent(c, nullptr);
    }
    // Dropping the list releases its kept arenas only after the loop above has read its children.
    DropChildren(holder);
  }
  for (BlockHeader* b : blocks_) munmap(b, BlockBytes(b));
  for (char* c : exact_) std::free(c);
  for (size_t i = 0; i < chunks_.size(); ++i) {
    // Each chunk is released by the same size test that chose how it was allocated, so
    // chunk_bytes_ must stay parallel to chunks_.
    if (chunk_bytes_[i] >= kMapBytes) {
      munmap(chunks_[i], chunk_bytes_[i]);
    } else {
      std::free(chunks_[i]);
    }
  }
}

// Block sizes never exceed kBlockAlign, so masking the low bits of any node's address lands on the
// header of its own block.
NodeArena* NodeArena::Of(const PathNode* node) {
  auto base = reinterpret_cast<uintptr_t>(node) & ~(kBlockAlign - 1);
  return reinterpret_cast<BlockHeader*>(base)->arena;
}

BlockHeader* NodeArena::NewBlock() {
  std::lock_guard<std::mutex> lock(mu_);
  size_t bytes = next_block_bytes_;
  // Block sizes run 16, 32, 64 … 1024 KiB and then stay at kBlockAlign, so no block crosses an
  // alignment boundary.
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
  // Chunk sizes double from 4 KiB up to 1 MiB; a request larger than the current step gets exactly
  // its own size.
  if (next_chunk_bytes_ < (size_t{1} << 20)) next_chunk_bytes_ *= 2;
  if (bytes < at_least) bytes = at_least;
  if (got != nullptr) *got = bytes;
  char* c;
  if (bytes >= kMapBytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    c = static_cast<char*>(p);
  } else {
    c = static_cast<char*>(std::malloc(bytes));
    if (c == nullptr) throw std::bad_alloc();
  }
  chunk_bytes_.push_back(bytes);
  chunks_.push_back(c);
  return c;
}

// The malloc happens outside the lock; if recording the pointer throws, the memory is freed so it
// is not lost.
char* NodeArena::NewExact(size_t bytes) {
  char* c = static_cast<char*>(std::malloc(bytes));
  if (c == nullptr) throw std::bad_alloc();
  std::lock_guard<std::mutex> lock(mu_);
  try {
    exact_.push_back(c);
  } catch (...) {
    std::free(c);
    throw;
  }
  return c;
}

const char* NodeArena::CopyString(std::string_view text) {
  char* c = NewExact(text.size() + 1);
  std::memcpy(c, text.data(), text.size());
  c[text.size()] = '\0';
  return c;
}

char* NodeArena::Cursor::AllocBytes(size_t n, size_t align) {
  // Bytes needed to reach the next multiple of `align`: with bytes_ ending in 5 and align 8, pad
  // is 3.
  size_t pad = (align - reinterpret_cast<uintptr_t>(bytes_) % align) % align;
  if (n + pad > bytes_left_) {
    // Requests over 64 KiB get a chunk of their own and the current chunk stays in use; smaller
    // ones abandon the rest of the current chunk and take a new one.
    if (n > (64 << 10)) return arena_->NewChunk(n, nullptr);  // a chunk of its own
    bytes_ = arena_->NewChunk(n, &bytes_left_);  // chunks start well aligned
    pad = 0;
  }
  char* p = bytes_ + pad;
  bytes_ = p + n;
  bytes_left_ -= n + pad;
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
  // A fresh block comes on first use and whenever the current one is full.
  if (block_ == nullptr || block_->used == block_->capacity) block_ = arena_->NewBlock();
  PathNode* slot = block_->Nodes() + block_->used;
  PathNode* node = new (slot) PathNode(path, static_cast<uint32_t>(len));
  ++block_->used;
  return node;
}

void NodeArena::Keep(PathNode* holder, ChildList* list, NodeArena* kept) {
  NodeArena* mine = Of(holder);
  // The flag only ever goes from false to true.
  mine->holds_foreign_.store(true, std::memory_order_relaxed);
  // The holder is recorded once, when its list first gets keeps, so the destructor visits it.
  if (list->keeps == nullptr) {
    list->keeps = new std::vector<std::shared_ptr<NodeArena>>;
    std::lock_guard<std::mutex> lock(mine->mu_);
    mine->holders_.push_back(holder);
  }
  // Each arena is kept at most once per list.
  for (const auto& k : *list->keeps) {
    if (k.get() == kept) return;
  }
  // Create always makes the arena through a shared_ptr, which shared_from_this requires.
  list->keeps->push_back(kept->shared_from_this());
}

void NodeArena::DropChildren(PathNode* holder) {
  ChildList* list = NodeBuilder::ReleaseChildren(holder);
  if (list == nullptr || list->keeps == nullptr) return;
  // The vector is deleted when `keeps` leaves scope, after the list no longer points to it.
  std::unique_ptr<std::vector<std::shared_ptr<NodeArena>>> keeps(list->keeps);
  list->keeps = nullptr;
  // `keeps` goes last: it may hold the arena of `list` itself.
}

namespace {

// Children lists are made and grown the same way whichever allocator gives
// the memory: `alloc(bytes)` returns pointer-aligned arena memory.
template <typename Alloc>
ChildList* MakeChildList(Alloc alloc, size_t capacity) {
  void* mem = alloc(sizeof(ChildList) + capacity * sizeof(PathNode*));
  auto* list = new (mem) ChildList;
  list->items = reinterpret_cast<PathNode**>(list + 1);
  list->capacity = static_cast<uint32_t>(capacity);
  return list;
}

template <typename Alloc>
void AppendChild(Alloc alloc, ChildList* list, PathNode* child) {
  if (list->size == list->capacity) {
    // Capacity grows 0, 4, 8, 16 …; the old array is left behind in arena memory.
    size_t cap = list->capacity < 4 ? 4 : size_t{list->capacity} * 2;
    auto** items = reinterpret_cast<PathNode**>(alloc(cap * sizeof(PathNode*)));
    std::copy(list->items, list->items + list->size, items);
    list->items = items;
    list->capacity = static_cast<uint32_t>(cap);
  }
  list->items[list->size++] = child;
}

}  // namespace

// Lists of nodes linked one by one are rare: each piece is allocated exactly.
ChildList* NodeArena::NewChildList(size_t capacity) {
  return MakeChildList([this](size_t n) { return NewExact(n); }, capacity);
}

void NodeArena::Append(ChildList* list, PathNode* child) {
  AppendChild([this](size_t n) { return NewExact(n); }, list, child);
}

ChildList* NodeArena::Cursor::NewChildList(size_t capacity) {
  // The header needs ChildList alignment because the items array follows right after it.
  return MakeChildList([this](size_t n) { return AllocBytes(n, alignof(ChildList)); }, capacity);
}

void NodeArena::Cursor::Append(ChildList* list, PathNode* child) {
  AppendChild([this](size_t n) { return AllocBytes(n, alignof(PathNode*)); }, list, child);
}

void NodeBuilder::AdoptChildren(PathNode* n, ChildList* list) {
  n->children_ = list;
  if (list == nullptr) return;
  // Every child's parent link is set to `n`, whichever arena holds the child.
  for (PathNode* c : list->span()) c->parent_ = n;
}

}  // namespace tarvex::node
