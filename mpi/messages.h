// The messages the processes of a distributed walk exchange, and the two
// ways this program sends and receives them.
//
// Ownership: an Outbox owns the buffers of its messages until they are
// sent. Only the thread that initialised MPI calls anything here.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "utils/status.h"

namespace tarvex::mpi {

// The tags of the walk and of the gathering after it.
enum Tag : int {
  kSteal = 1,     // "give me work"; answered by kWork or kNoWork
  kWork,          // a portion of work: EncodePortion's text
  kNoWork,        // nothing to give
  kToken,         // the termination token, passed round the ring
  kDone,          // from process 0: the walk is over
  kProgress,      // entries and bytes examined so far, to process 0
  kFetch,         // from process 0: send the subtree of this portion
  kChunk,         // part of a subtree; more follow
  kLastChunk,     // the last part of a subtree
  kFinished,      // from process 0: everything is gathered
};

// Messages sent without waiting for the receiver. Every send is
// non-blocking, so two processes sending to each other never wait on each
// other.
class Outbox {
 public:
  explicit Outbox(MPI_Comm comm) : comm_(comm) {}
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Queues `data` for `dest`. A synchronous send completes only once the
  // receiver has taken the message, so none is left behind at the end.
  void Send(int dest, int tag, std::string data, bool synchronous = false);
  // Drops the messages that have gone; true when none is left.
  bool Flush();

 private:
  struct Pending {
    MPI_Request request;
    std::string data;
  };
  MPI_Comm comm_;
  std::list<Pending> pending_;
};

// Takes the next message that has arrived, from anyone with any tag, when
// there is one.
bool Receive(MPI_Comm comm, int* source, int* tag, std::string* data);
// Waits for the next message from `source`, whatever its tag.
void ReceiveFrom(MPI_Comm comm, int source, int* tag, std::string* data);

// A portion of work: the path of a directory below the top of the walk, as
// entry names from the top down (none for the top itself), and the names
// of some of its children, which the receiver is to examine.
struct Portion {
  uint32_t seq = 0;  // its number among the portions its giver gave
  std::vector<std::string> dir;
  std::vector<std::string> names;
};
std::string EncodePortion(const Portion& portion);
Status DecodePortion(std::string_view text, Portion* out);

// A fixed record sent as bytes, between processes of one machine kind.
template <typename T>
std::string Bytes(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}
template <typename T>
bool FromBytes(std::string_view text, T* out) {
  if (text.size() != sizeof *out) return false;
  std::memcpy(out, text.data(), sizeof *out);
  return true;
}

}  // namespace tarvex::mpi
