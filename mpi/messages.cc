/*
 * Turns portions of work into flat byte strings and back, and moves byte strings between
 * processes. Put and PutNames append raw fixed-size values and length-prefixed name lists, which
 * Take and TakeNames read back in the same order, failing when the text runs short. Outbox holds
 * each non-blocking send's buffer until MPI_Test reports it done. Receive and ReceiveFrom probe
 * first, so the buffer can be sized to the message.
 */
#include "mpi/messages.h"

namespace tarvex::mpi {

namespace {

template <typename T>
void Put(std::string* out, T value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutNames(std::string* out, const std::vector<std::string>& names) {
  Put<uint32_t>(out, static_cast<uint32_t>(names.size()));
  for (const std::string& n : names) {
    Put<uint16_t>(out, static_cast<uint16_t>(n.size()));  // entry names are short
    out->append(n);
  }
}

// Reads a fixed value at the front of `*text`, moving past it.
template <typename T>
bool Take(std::string_view* text, T* out) {
  if (text->size() < sizeof *out) return false;
  std::memcpy(out, text->data(), sizeof *out);
  text->remove_prefix(sizeof *out);
  return true;
}

bool TakeNames(std::string_view* text, std::vector<std::string>* out) {
  uint32_t n;
  if (!Take(text, &n)) return false;
  out->clear();
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t len;
    // The length is checked against what remains before the substring is taken, so a name list
    // that is cut short fails instead of reading past the end.
    if (!Take(text, &len) || text->size() < len) return false;
    out->emplace_back(text->substr(0, len));
    text->remove_prefix(len);
  }
  return true;
}

}  // namespace

Outbox::~Outbox() {
  for (Pending& p : pending_) MPI_Request_free(&p.request);
}

void Outbox::Send(int dest, int tag, std::string data, bool synchronous) {
  pending_.push_back({MPI_REQUEST_NULL, std::move(data)});
  Pending& p = pending_.back();
  void* buf = p.data.data();
  const int n = static_cast<int>(p.data.size());
  if (synchronous) {
    MPI_Issend(buf, n, MPI_BYTE, dest, tag, comm_, &p.request);
  } else {
    MPI_Isend(buf, n, MPI_BYTE, dest, tag, comm_, &p.request);
  }
}

// Returns true only when every send queued so far has completed. Each completed entry is dropped,
// so its buffer is kept just until MPI is done with it.
bool Outbox::Flush() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    int sent = 0;
    MPI_Test(&it->request, &sent, MPI_STATUS_IGNORE);
    it = sent ? pending_.erase(it) : std::next(it);
  }
  return pending_.empty();
}

namespace {

void ReceiveProbed(MPI_Comm comm, const MPI_Status& status, std::string* data) {
  int n = 0;
  // The probed status gives the byte count, so a 12-byte message resizes `data` to 12 before the
  // matching receive takes it.
  MPI_Get_count(&status, MPI_BYTE, &n);
  data->resize(static_cast<size_t>(n));
  MPI_Recv(data->data(), n, MPI_BYTE, status.MPI_SOURCE, status.MPI_TAG, comm, MPI_STATUS_IGNORE);
}

}  // namespace

bool Receive(MPI_Comm comm, int* source, int* tag, std::string* data) {
  int arrived = 0;
  MPI_Status status;
  MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, comm, &arrived, &status);
  if (!arrived) return false;
  *source = status.MPI_SOURCE;
  *tag = status.MPI_TAG;
  ReceiveProbed(comm, status, data);
  return true;
}

void ReceiveFrom(MPI_Comm comm, int source, int* tag, std::string* data) {
  MPI_Status status;
  MPI_Probe(source, MPI_ANY_TAG, comm, &status);
  *tag = status.MPI_TAG;
  ReceiveProbed(comm, status, data);
}

std::string EncodePortion(const Portion& portion) {
  std::string out;
  Put<uint32_t>(&out, portion.seq);
  PutNames(&out, portion.dir);
  PutNames(&out, portion.names);
  return out;
}

// Any field cut short, or bytes left after the names, fails. For example, a bare 4-byte seq with
// no name count fails at the first TakeNames.
Status DecodePortion(std::string_view text, Portion* out) {
  if (!Take(&text, &out->seq) || !TakeNames(&text, &out->dir) || !TakeNames(&text, &out->names) ||
      !text.empty()) {
    return Status::Error("damaged portion of work");
  }
  return Status();
}

}  // namespace tarvex::mpi
