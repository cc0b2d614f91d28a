// Gathering after the walk: process 0 puts every portion's subtree, from
// whichever process examined it, below the directory it was taken from, so
// that its tree becomes the whole tree.
//
// Ownership: each process keeps its own WalkResult; process 0's tree grows
// into the whole one. Only the thread that initialised MPI calls Gather, on
// every process of `comm` at once.
#pragma once

#include <mpi.h>

#include <functional>
#include <vector>

#include "mpi/subtree_stream.h"
#include "mpi/walk.h"
#include "utils/status.h"

namespace tarvex::mpi {

// On process 0: fetches the subtrees one after the other, each as soon as
// the node it belongs below is in the tree, and adds their figures to
// every node above them. Elsewhere: sends what process 0 asks for, a chunk
// at a time, until it says it has everything. Fails on process 0 when a
// subtree comes back damaged or is missing, or memory runs out; the
// caller must then abort every process, which may be waiting for it.
Status Gather(MPI_Comm comm, WalkResult* walk);

// How process 0 gets the subtree of a portion that another process
// examined: it hands that process's records to `reader`, chunk by chunk,
// with the portions given away from within appended to `found`.
using FetchPortion = std::function<Status(const node::Graft& g, node::SubtreeReader* reader,
                                          std::vector<node::Graft>* found)>;

// Process 0's part of Gather: puts every portion below the node it was
// taken from, copying those it examined itself and fetching the others'
// through `fetch`, each once. Throws std::bad_alloc.
Status Assemble(WalkResult* walk, const FetchPortion& fetch);

}  // namespace tarvex::mpi
