// Each process runs a SharedScan; this thread talks to the other processes
// while the scan's workers examine entries.
//
// Work moves only on request: a process whose workers find nothing to do
// asks a process chosen at random, which answers with a portion of some
// directory's children not yet examined (SharedScan::Give), or with
// nothing. The receiver opens that directory by walking down from the top
// one entry at a time, so no path ever needs to fit the system's limit,
// and examines the portion below a holder node of its own.
//
// The end is found by Safra's token algorithm: a token goes round the ring
// of processes, passed on by each only while it has no work, adding up the
// portions each has sent less those it has received, and turned black by a
// process that received work since the token last passed. When process 0
// has no work and gets back a white token whose sum, with its own, is
// zero, no process has work and none is on its way.
#include "mpi/walk.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "mpi/messages.h"
#include "scan/scan_control.h"
#include "scan/shared_scan.h"
#include "tree/figures.h"

namespace tarvex::mpi {

namespace {

using node::NodeId;
using node::kNoNode;
using Clock = std::chrono::steady_clock;

// Children at most in one portion: enough to keep sixteen workers busy for
// a good while when every status read waits on a server, little enough
// that a process nearly done keeps some of its own.
constexpr size_t kPortionMax = 1024;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
// How long this thread sleeps when nothing happened: it must not take the
// processor from the workers, and a request waits at most this long.
constexpr long kNapNanos = 200'000;

struct Token {
  int64_t balance = 0;  // portions sent less portions received, so far in this round
  int32_t black = 0;
};

// Opens the directory `dir` below `top_fd`, one entry at a time, following
// no symbolic link: -1 when one of them is gone or is no directory now.
int OpenBelow(int top_fd, const std::vector<std::string>& dir) {
  int fd = fcntl(top_fd, F_DUPFD_CLOEXEC, 0);
  for (const std::string& name : dir) {
    if (fd < 0) return -1;
    int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

// A fault of this program, not of the tree: every process stops, and
// nothing is written.
[[noreturn]] void Abort(MPI_Comm comm, const std::string& text) {
  std::fprintf(stderr, "tarvex-mpi: %s\n", text.c_str());
  std::fflush(stderr);
  MPI_Abort(comm, 1);
  std::abort();
}

class Walker {
 public:
  Walker(MPI_Comm comm, const std::string& top_path, const node::ScanOptions& options,
         const std::function<void(const Counts&)>& progress, WalkResult* out)
      : comm_(comm), top_path_(top_path), progress_(progress), out_(out), outbox_(comm),
        scan_(&out->tree, top_path, options, &control_) {
    MPI_Comm_rank(comm, &rank_);
    MPI_Comm_size(comm, &size_);
    random_.seed(static_cast<uint32_t>(rank_) * 7919u + 17u);
    int wanted = progress ? 1 : 0;
    MPI_Bcast(&wanted, 1, MPI_INT, 0, comm);
    send_progress_ = wanted != 0 && rank_ != 0;
    others_.assign(static_cast<size_t>(size_), Counts{});
  }

  ~Walker() {
    if (top_fd_ >= 0) close(top_fd_);
  }

  Status Run() {
    if (rank_ == 0) out_->top = out_->tree.NewNode(top_path_);
    scan_.Start(out_->top);
    while (!done_) {
      bool busy = false;
      std::string data;
      for (int source, tag; Receive(comm_, &source, &tag, &data);) {
        Handle(source, tag, data);
        busy = true;
      }
      outbox_.Flush();
      MaybeSteal();
      MaybeFinishRound();
      Report();
      if (!busy) Nap();
    }
    Drain();
    Status st = scan_.Finish();
    out_->counts = {control_.Entries(), control_.Bytes(), control_.Unreadable()};
    return st;
  }

 private:
  void Handle(int source, int tag, const std::string& data) {
    switch (tag) {
      case kSteal:
        Give(source);
        break;
      case kWork:
        waiting_ = false;
        failures_ = 0;
        --balance_;
        black_ = true;
        Take(source, data);
        break;
      case kNoWork:
        waiting_ = false;
        ++failures_;
        // Ever longer pauses while nobody has work, up to two milliseconds.
        next_steal_ = Clock::now() + std::chrono::microseconds(50 << std::min(failures_, 5));
        break;
      case kToken:
        FromBytes(data, &token_);
        holding_token_ = true;
        break;
      case kDone:
        done_ = true;
        break;
      case kProgress: {
        Counts c;
        if (FromBytes(data, &c)) others_[static_cast<size_t>(source)] = c;
        break;
      }
      default:
        break;
    }
  }

  // A thief asks: a portion of a directory not yet examined, or nothing.
  void Give(int thief) {
    node::SharedScan::Portion portion;
    if (done_ || !scan_.Give(kPortionMax, &portion)) {
      outbox_.Send(thief, kNoWork, {});
      return;
    }
    Portion p;
    p.seq = next_seq_++;
    p.dir = Components(portion.dir);
    p.names.reserve(portion.children.size());
    for (NodeId c : portion.children) p.names.emplace_back(out_->tree.Name(c));
    out_->given[portion.dir].push_back({thief, p.seq});
    ++balance_;
    outbox_.Send(thief, kWork, EncodePortion(p));
  }

  // The entry names from the top down to `dir`.
  std::vector<std::string> Components(NodeId dir) const {
    const node::Tree& tree = out_->tree;
    std::vector<std::string> names;
    NodeId n = dir;
    for (; tree.Parent(n) != kNoNode; n = tree.Parent(n)) names.emplace_back(tree.Name(n));
    std::reverse(names.begin(), names.end());
    if (n == out_->top) return names;
    // A holder keeps the path of its directory, its names joined by "/".
    std::vector<std::string> base;
    std::string_view path = tree.Name(n);
    while (!path.empty()) {
      size_t slash = path.find('/');
      base.emplace_back(path.substr(0, slash));
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    base.insert(base.end(), names.begin(), names.end());
    return base;
  }

  // A portion arrived: its children, below a holder, go to the workers.
  void Take(int giver, const std::string& data) {
    Portion p;
    if (!DecodePortion(data, &p).ok() || p.names.empty()) {
      // Only this program sends portions; one that makes no sense is a
      // fault to stop at, not to write a wrong tree from.
      Abort(comm_, "a portion of work from process " + std::to_string(giver) + " could not be read");
    }
    node::Tree& tree = out_->tree;
    std::string joined;
    for (const std::string& name : p.dir) {
      if (!joined.empty()) joined += '/';
      joined += name;
    }
    const NodeId holder = tree.NewNode(joined);
    const NodeId first = tree.NewChildren(holder, kNoNode, p.names.size(),
                                          [&](size_t i) { return std::string_view(p.names[i]); });
    out_->holders[{giver, p.seq}] = holder;
    if (top_fd_ < 0) top_fd_ = open(top_path_.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int fd = top_fd_ >= 0 ? OpenBelow(top_fd_, p.dir) : -1;
    if (fd >= 0) {
      scan_.Add(holder, fd);
      return;
    }
    // The directory went away since it was listed: its entries are gone
    // too, as when they vanish between a listing and their examination.
    const int64_t n = static_cast<int64_t>(p.names.size());
    for (int64_t i = 0; i < n; ++i) tree.SetFigures(first + static_cast<NodeId>(i), node::NodeOther, 0, 1);
    tree.AddFigures(holder, {0, n, 0});
    control_.Add(n, 0, n);
  }

  void MaybeSteal() {
    if (size_ == 1 || waiting_ || done_ || !scan_.Hungry() || Clock::now() < next_steal_) return;
    std::uniform_int_distribution<int> pick(0, size_ - 2);
    int victim = pick(random_);
    if (victim >= rank_) ++victim;
    outbox_.Send(victim, kSteal, {});
    waiting_ = true;
  }

  // Passes the token on, or ends a round on process 0, while this process
  // has no work.
  void MaybeFinishRound() {
    if (!scan_.Idle()) return;
    if (size_ == 1) {
      done_ = true;
      return;
    }
    if (rank_ != 0) {
      if (!holding_token_) return;
      token_.balance += balance_;
      if (black_) token_.black = 1;
      black_ = false;
      holding_token_ = false;
      outbox_.Send(rank_ - 1, kToken, Bytes(token_));
      return;
    }
    if (round_open_ && !holding_token_) return;
    if (round_open_ && token_.black == 0 && !black_ && token_.balance + balance_ == 0) {
      for (int r = 1; r < size_; ++r) outbox_.Send(r, kDone, {});
      done_ = true;
      return;
    }
    // A new round, starting white.
    round_open_ = true;
    holding_token_ = false;
    black_ = false;
    token_ = Token{};
    outbox_.Send(size_ - 1, kToken, Bytes(token_));
  }

  void Report() {
    if ((!send_progress_ && !(progress_ && rank_ == 0)) || done_) return;
    const auto now = Clock::now();
    if (now < next_report_) return;
    next_report_ = now + kProgressEvery;
    const Counts mine{control_.Entries(), control_.Bytes(), control_.Unreadable()};
    if (rank_ != 0) {
      // One at a time, taken by process 0 before the walk ends.
      if (outbox_.Flush()) outbox_.Send(0, kProgress, Bytes(mine), true);
      return;
    }
    Counts all = mine;
    for (int r = 1; r < size_; ++r) {
      const Counts& c = others_[static_cast<size_t>(r)];
      all.entries += c.entries;
      all.bytes = node::SaturatingAdd(all.bytes, c.bytes);
      all.unreadable += c.unreadable;
    }
    progress_(all);
  }

  // After the end: every request still on its way is answered and every
  // message sent has been taken before anyone goes on to the gathering.
  void Drain() {
    auto serve = [&] {
      std::string data;
      bool any = false;
      for (int source, tag; Receive(comm_, &source, &tag, &data);) {
        Handle(source, tag, data);
        any = true;
      }
      if (!any) Nap();
    };
    while (waiting_ || !outbox_.Flush()) serve();
    MPI_Request barrier;
    MPI_Ibarrier(comm_, &barrier);
    for (int passed = 0;;) {
      MPI_Test(&barrier, &passed, MPI_STATUS_IGNORE);
      if (passed) break;
      serve();
      outbox_.Flush();
    }
  }

  static void Nap() {
    struct timespec ts = {0, kNapNanos};
    nanosleep(&ts, nullptr);
  }

  MPI_Comm comm_;
  int rank_ = 0;
  int size_ = 1;
  std::string top_path_;
  std::function<void(const Counts&)> progress_;
  WalkResult* out_;
  Outbox outbox_;
  node::ScanControl control_;
  node::SharedScan scan_;
  int top_fd_ = -1;

  std::mt19937 random_;
  bool waiting_ = false;  // a request for work is on its way
  int failures_ = 0;      // requests answered with nothing in a row
  Clock::time_point next_steal_{};
  uint32_t next_seq_ = 0;

  // Termination.
  bool done_ = false;
  int64_t balance_ = 0;  // portions sent less portions received
  bool black_ = false;
  bool holding_token_ = false;
  bool round_open_ = false;  // process 0: a token is on its way round
  Token token_;

  bool send_progress_ = false;
  Clock::time_point next_report_{};
  std::vector<Counts> others_;
};

}  // namespace

Status Walk(MPI_Comm comm, const std::string& top_path, const node::ScanOptions& options,
            const std::function<void(const Counts&)>& progress, WalkResult* out) {
  Walker walker(comm, top_path, options, progress, out);
  return walker.Run();
}

}  // namespace tarvex::mpi
