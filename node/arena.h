// NodeArena: the storage of the nodes of one scan or one load.
//
// Nodes are placed in blocks aligned to kBlockAlign, each starting with a
// header that names its arena, so the arena of any node is found from the
// node's address alone and a node needs no owner pointer of its own. Path
// bytes are bump-allocated from chunks. Memory is only returned when the
// arena goes, which happens when the last NodeRef into it and the last
// parent holding its nodes let go.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "node/node.h"

namespace tarvex::node {

// The children of one node, allocated only for nodes that have any. The list
// and its array live in arena memory, so building and dropping a tree costs
// no allocation per directory.
struct ChildList {
  PathNode** items = nullptr;
  uint32_t size = 0;
  uint32_t capacity = 0;
  // Arenas other than the list's own that hold some of `items` (or the list
  // itself); null while there are none, which is the usual case.
  std::vector<std::shared_ptr<NodeArena>>* keeps = nullptr;

  std::span<PathNode* const> span() const { return {items, size}; }
};

class NodeArena : public std::enable_shared_from_this<NodeArena> {
 public:
  static constexpr size_t kBlockAlign = size_t{1} << 20;

  static std::shared_ptr<NodeArena> Create();
  ~NodeArena();
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // The arena that holds `node`.
  static NodeArena* Of(const PathNode* node);

  // A shared reference to `node`, which must live in this arena.
  NodeRef RefTo(PathNode* node) { return NodeRef(shared_from_this(), node); }

  // Makes `holder`'s children list keep `kept`, the arena of some of its
  // children, alive.
  static void Keep(PathNode* holder, ChildList* list, NodeArena* kept);
  // Takes the children list away from `holder` and lets go of the arenas it
  // kept (after it is no longer reachable, since that may free it).
  static void DropChildren(PathNode* holder);

  // A children list with room for `capacity`; safe from any thread.
  ChildList* NewChildList(size_t capacity);
  // Adds `child` at the end, making more room in this arena when full.
  void Append(ChildList* list, PathNode* child);
  // True once a node of this arena holds children of another arena.
  bool HoldsForeignChildren() const { return holds_foreign_.load(std::memory_order_relaxed); }

  // Copies `text` (plus a NUL) into the arena; safe from any thread.
  const char* CopyString(std::string_view text);

  // Allocation state of one thread. Cursors of one arena may be used from
  // different threads at once; one cursor only from one thread at a time.
  class Cursor {
   public:
    explicit Cursor(NodeArena* arena) : arena_(arena) {}
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    NodeArena* arena() const { return arena_; }
    // A new node with kind NodeUnscanned whose path is a copy of `path`.
    PathNode* NewNode(std::string_view path);
    // A new node whose path is `parent_path` + "/" + `name`.
    PathNode* NewChildNode(std::string_view parent_path, std::string_view name);
    // A children list with room for `capacity`.
    ChildList* NewChildList(size_t capacity);
    // Adds `child` at the end, making more room when full.
    void Append(ChildList* list, PathNode* child);

   private:
    char* AllocBytes(size_t n, size_t align = 1);
    PathNode* Place(const char* path, size_t len);
    NodeArena* arena_;
    struct BlockHeader* block_ = nullptr;
    char* bytes_ = nullptr;
    size_t bytes_left_ = 0;
  };

 private:
  NodeArena() = default;
  struct BlockHeader* NewBlock();
  char* NewChunk(size_t at_least, size_t* got);
  char* NewExact(size_t bytes);

  std::mutex mu_;
  std::atomic<bool> holds_foreign_{false};
  std::vector<PathNode*> holders_;  // nodes whose lists have keeps, checked at the end
  std::vector<struct BlockHeader*> blocks_;
  std::vector<char*> chunks_;
  std::vector<size_t> chunk_bytes_;
  std::vector<char*> exact_;  // small allocations made one at a time
  size_t next_block_bytes_ = 16 << 10;
  size_t next_chunk_bytes_ = 4 << 10;
};

// Direct access to node fields for the code that builds trees (the scan and
// the snapshot loader); everything else goes through PathNode's interface.
struct NodeBuilder {
  static void SetFigures(PathNode* n, PathNodeType type, int64_t size, int64_t count) {
    n->node_type_ = type;
    n->size_ = size;
    n->count_ = count;
  }
  static void AddFigures(PathNode* n, int64_t size, int64_t count) {
    n->size_ += size;
    n->count_ += count;
  }
  static void SetParent(PathNode* n, PathNode* parent) { n->parent_ = parent; }
  static void SetPathBytes(PathNode* n, const char* path, uint32_t len) {
    n->path_ = path;
    n->path_len_ = len;
  }
  static ChildList* Children(PathNode* n) { return n->children_; }
  // Installs `list` as the children of a node that has none; sets the parent
  // links of all of them.
  static void AdoptChildren(PathNode* n, ChildList* list);
  // Takes the children away from `n` without touching them or their keeps.
  static ChildList* ReleaseChildren(PathNode* n) {
    ChildList* list = n->children_;
    n->children_ = nullptr;
    return list;
  }
};

}  // namespace tarvex::node
