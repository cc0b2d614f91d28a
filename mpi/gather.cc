// Process 0 holds only one subtree's chunk at a time beside its growing
// tree; every other process holds its own part and one chunk.
#include "mpi/gather.h"

#include <new>
#include <string>
#include <vector>

#include "mpi/messages.h"

namespace tarvex::mpi {

namespace {

using node::Graft;
using node::kNoNode;
using node::NodeId;

// A chunk is big enough that the messages cost nothing beside the records,
// small enough to be nothing beside the tree.
constexpr size_t kChunkBytes = 1 << 20;

struct Fetch {
  int32_t giver;
  uint32_t seq;
};

NodeId HolderOf(const WalkResult& walk, int32_t giver, uint32_t seq) {
  auto it = walk.holders.find({giver, seq});
  return it == walk.holders.end() ? kNoNode : it->second;
}

Status Missing(const Graft& g) {
  return Status::Error("portion " + std::to_string(g.handout.seq) + " of process " +
                       std::to_string(g.giver) + " is missing from process " +
                       std::to_string(g.handout.receiver));
}

// Reads the subtree of the portion `g` below its node.
Status ReadPortion(WalkResult* walk, const Graft& g, const FetchPortion& fetch,
                   std::vector<Graft>* found) {
  const int32_t from = g.handout.receiver;
  node::SubtreeReader reader(&walk->tree, g.node, from);
  if (from == 0) {
    // A portion this process examined itself: copied within its own tree,
    // from the holder to where it belongs.
    const NodeId holder = HolderOf(*walk, g.giver, g.handout.seq);
    if (holder == kNoNode) return Missing(g);
    node::SubtreeWriter writer(walk->tree, holder, walk->given);
    std::string chunk;
    for (bool more = true; more;) {
      chunk.clear();
      more = writer.Write(kChunkBytes, &chunk);
      if (Status st = reader.Read(chunk, found); !st.ok()) return st;
    }
  } else if (Status st = fetch(g, &reader, found); !st.ok()) {
    return st;
  }
  if (!reader.Done()) return Missing(g);
  return Status();
}

// True when `node` lies below the top, not below a holder.
bool BelowTop(const node::Tree& tree, NodeId top, NodeId node) {
  while (tree.Parent(node) != kNoNode) node = tree.Parent(node);
  return node == top;
}

// Asks the process that examined the portion `g` for its subtree.
Status FetchFrom(MPI_Comm comm, const Graft& g, node::SubtreeReader* reader,
                 std::vector<Graft>* found) {
  const int32_t from = g.handout.receiver;
  const std::string ask = Bytes(Fetch{g.giver, g.handout.seq});
  MPI_Send(ask.data(), static_cast<int>(ask.size()), MPI_BYTE, from, kFetch, comm);
  std::string chunk;
  for (int tag = kChunk; tag == kChunk;) {
    ReceiveFrom(comm, from, &tag, &chunk);
    if (Status st = reader->Read(chunk, found); !st.ok()) return st;
  }
  return Status();
}

// Answers process 0 until it has everything.
void Serve(MPI_Comm comm, const WalkResult& walk) {
  std::string ask, chunk;
  for (int tag = kFetch; tag == kFetch;) {
    ReceiveFrom(comm, 0, &tag, &ask);
    Fetch f;
    if (tag != kFetch || !FromBytes(ask, &f)) continue;
    const NodeId holder = HolderOf(walk, f.giver, f.seq);
    if (holder == kNoNode) {
      // Process 0 finds the subtree missing and says so.
      MPI_Send(chunk.data(), 0, MPI_BYTE, 0, kLastChunk, comm);
      continue;
    }
    node::SubtreeWriter writer(walk.tree, holder, walk.given);
    for (bool more = true; more;) {
      chunk.clear();
      more = writer.Write(kChunkBytes, &chunk);
      MPI_Send(chunk.data(), static_cast<int>(chunk.size()), MPI_BYTE, 0, more ? kChunk : kLastChunk,
               comm);
    }
  }
}

}  // namespace

Status Assemble(WalkResult* walk, const FetchPortion& fetch) {
  // The portions given from the top's own tree first. Those given from
  // below a holder come with the holder's subtree, each once.
  std::vector<Graft> todo;
  for (const auto& [dir, handouts] : walk->given) {
    if (!BelowTop(walk->tree, walk->top, dir)) continue;
    for (const node::Handout& h : handouts) todo.push_back({0, h, dir});
  }
  while (!todo.empty()) {
    const Graft g = todo.back();
    todo.pop_back();
    if (Status st = ReadPortion(walk, g, fetch, &todo); !st.ok()) return st;
  }
  return Status();
}

Status Gather(MPI_Comm comm, WalkResult* walk) {
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  if (rank != 0) {
    Serve(comm, *walk);
    return Status();
  }
  try {
    const FetchPortion fetch = [comm](const Graft& g, node::SubtreeReader* reader,
                                      std::vector<Graft>* found) {
      return FetchFrom(comm, g, reader, found);
    };
    if (Status st = Assemble(walk, fetch); !st.ok()) return st;
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
  for (int r = 1; r < size; ++r) MPI_Send(nullptr, 0, MPI_BYTE, r, kFinished, comm);
  return Status();
}

}  // namespace tarvex::mpi
