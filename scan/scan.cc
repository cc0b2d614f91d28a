// The concurrent scan: a bounded pool of tasks walks the tree below a node.
//
// Every entry is examined relative to an open descriptor of its parent
// directory (fstatat, openat, getdents64), which saves resolving the whole
// path again for each entry and works for trees far deeper than the system's
// path limit. A directory's descriptor is shared by the tasks that examine
// its children and closed as soon as the last of them has used it.
//
// A task that finds no free slot does the child's work itself. That in-line
// work uses an explicit stack instead of recursion, so no tree is too deep
// for a thread's stack.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "scan/dir_reader.h"
#include "tree/figures.h"
#include "tree/node.h"
#include "scan/scan_control.h"
#include "scan/scan_options.h"
#include "scan/shared_scan.h"

namespace tarvex::node {

namespace {

// A directory's open descriptor, shared by the tasks that examine its
// children; the last one to let go closes it.
struct DirHandle {
  int fd;
  std::atomic<int> users;
  dev_t dev;  // the directory's file system
};

void Release(DirHandle* h) {
  if (h != nullptr && h->users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    close(h->fd);
    delete h;
  }
}

constexpr int kOpenDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Deep trees keep one descriptor open per directory level that still has
// children to examine, so allow as many as the system lets this process have.
void RaiseDescriptorLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
      lim.rlim_cur = lim.rlim_max;
      setrlimit(RLIMIT_NOFILE, &lim);
    }
  });
}

// The mount a path lies on, by its mount id; 0 when the kernel does not
// tell (before Linux 5.8).
uint64_t MountId(int dirfd, const char* name) {
  struct statx stx;
  if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &stx) != 0) return 0;
  return (stx.stx_mask & STATX_MNT_ID) != 0 ? stx.stx_mnt_id : 0;
}

// What the scan's settings ask of each entry. Kept apart from the walk so
// that any scan can apply them the same way.
struct EntryFilter {
  const ScanOptions* options;
  dev_t top_dev;       // the file system of the scan's top
  uint64_t top_mount;  // and its mount

  // With -x, a directory on another file system stays unlisted, and so
  // does a mount point of the same file system (a bind mount), which has
  // the same device number but a mount of its own.
  bool StaysUnlisted(const struct stat& st, int dirfd, const char* name) const {
    if (!options->one_file_system) return false;
    if (st.st_dev != top_dev) return true;
    return top_mount != 0 && MountId(dirfd, name) != top_mount;
  }
  bool LeftOut(std::string_view name) const { return Excluded(*options, name); }
  // With --exclude-kernfs, a directory that starts another file system
  // than its parent's (a mount point) is asked for its type.
  bool OnKernelFs(const struct stat& st, const DirHandle* parent, int fd) const {
    if (!options->exclude_kernfs || parent == nullptr || st.st_dev == parent->dev) return false;
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && IsKernelFileSystem(fs.f_type);
  }
};

// The settings of a scan whose top is `top_path`.
EntryFilter FilterFor(const std::string& top_path, const ScanOptions& options) {
  EntryFilter filter{&options, 0, 0};
  struct stat top_st;
  if (options.one_file_system && lstat(top_path.c_str(), &top_st) == 0) {
    filter.top_dev = top_st.st_dev;
    filter.top_mount = MountId(AT_FDCWD, top_path.c_str());
  }
  return filter;
}

// What one thread needs to examine nodes of `tree`.
struct Examiner {
  Examiner(Tree* t, ScanControl* c, const EntryFilter& f) : tree(t), control(c), filter(f) {}
  Tree* tree;
  ScanControl* control;  // may be null
  EntryFilter filter;
  DirReader reader;
  std::string name;  // the entry name, NUL-terminated for the system calls
  // Figures not yet added to the control's counters.
  int64_t entries = 0;
  int64_t bytes = 0;
  int64_t unreadable = 0;  // entries whose status or listing failed
  // Files met here that have other names too.
  std::vector<HardLink> links;

  bool Stopped() const { return control != nullptr && control->StopRequested(); }

  // Adds the figures gathered since the last call to the control's.
  void Publish() {
    if (control == nullptr || (entries == 0 && unreadable == 0)) return;
    control->Add(entries, bytes, unreadable);
    entries = bytes = unreadable = 0;
  }

  // Examines `node`: through `parent` when given (by its entry name),
  // otherwise by its full path. Sets kind, size and count and creates the
  // children of a listed directory. Returns the open directory when it has
  // children still to be examined.
  DirHandle* Examine(NodeId node, DirHandle* parent) {
    name.assign(parent != nullptr ? tree->Name(node) : tree->Path(node));
    struct stat st;
    int rc = parent != nullptr ? fstatat(parent->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                               : lstat(name.c_str(), &st);
    ++entries;
    if (rc != 0) {
      ++unreadable;
      tree->SetFigures(node, NodeOther, tree->Size(node), 1);  // no time either
      return nullptr;
    }
    bytes = SaturatingAdd(bytes, st.st_size);
    const int64_t disk = SaturatingMul(st.st_blocks, 512);
    const Figures own{st.st_size, 1, disk, st.st_mtim.tv_sec};
    if (!S_ISDIR(st.st_mode)) {
      tree->SetFigures(node, S_ISREG(st.st_mode) ? NodeFile : NodeOther, own);
      if (st.st_nlink > 1) {
        const auto nlink = static_cast<uint32_t>(std::min<nlink_t>(st.st_nlink, UINT32_MAX));
        links.push_back({st.st_dev, st.st_ino, disk, node, nlink});
      }
      return nullptr;
    }
    if (parent != nullptr && filter.StaysUnlisted(st, parent->fd, name.c_str())) {
      tree->SetFigures(node, NodeOther, own);
      return nullptr;
    }
    int fd = parent != nullptr ? openat(parent->fd, name.c_str(), kOpenDirFlags)
                               : open(name.c_str(), kOpenDirFlags);
    if (control != nullptr) {
      Publish();
      if (control->ListingWanted()) control->SetListing(tree->Path(node));
    }
    if (fd < 0) {
      ++unreadable;
      tree->SetFigures(node, NodeOther, own);
      return nullptr;
    }
    if (filter.OnKernelFs(st, parent, fd)) {
      close(fd);
      tree->SetFigures(node, NodeOther, own);
      return nullptr;
    }
    Listing listed;
    try {
      listed = List(node, fd);
    } catch (...) {
      close(fd);
      throw;
    }
    if (listed != Listing::kDone) {
      if (listed == Listing::kFailed) ++unreadable;
      close(fd);
      tree->SetFigures(node, NodeOther, own);
      return nullptr;
    }
    tree->SetFigures(node, NodeDir, own);
    if (tree->FirstChild(node) == kNoNode) {
      close(fd);
      return nullptr;
    }
    return new DirHandle{fd, 1, st.st_dev};
  }

  enum class Listing {
    kDone,
    kFailed,
    kCacheTagged,  // holds a valid CACHEDIR.TAG: not to be listed
  };

  // Creates a child of `node` for every entry of the directory `fd`, a
  // batch of entries at a time. When the listing fails, or finds a cache
  // tag to follow, the children made before are detached again.
  Listing List(NodeId node, int fd) {
    const bool had_children = tree->FirstChild(node) != kNoNode;
    NodeId last = kNoNode;
    for (;;) {
      // A directory of millions of entries takes a while: a stop is
      // noticed between batches.
      int n = Stopped() ? DirReader::kFailed : reader.Read(fd);
      if (n == DirReader::kEnd) return Listing::kDone;
      const bool tagged = n > 0 && filter.options->exclude_caches && HoldsCacheTag(fd, n);
      if (n == DirReader::kFailed || tagged) {
        if (!had_children) tree->DetachChildren(node);
        return tagged ? Listing::kCacheTagged : Listing::kFailed;
      }
      if (!filter.options->exclude.empty()) {
        // Entries the exclusions name are never made.
        n = reader.RemoveIf(n, [this](std::string_view entry) { return filter.LeftOut(entry); });
      }
      if (n == 0) continue;
      if (had_children) {
        // A node scanned again without being cleared: same-named children
        // are replaced one by one.
        std::string dir = tree->Path(node);
        for (int i = 0; i < n; ++i) {
          tree->Link(node, tree->NewNode(dir + "/" + std::string(reader.Name(i))));
        }
        continue;
      }
      NodeId first = tree->NewChildren(node, last, static_cast<size_t>(n),
                                       [this](size_t i) { return reader.Name(static_cast<int>(i)); });
      last = first + static_cast<NodeId>(n) - 1;
    }
  }

  // Whether the batch of `n` names just read holds a CACHEDIR.TAG with
  // the tag's signature: the listing finds the tag at no cost of its own.
  bool HoldsCacheTag(int fd, int n) {
    for (int i = 0; i < n; ++i) {
      if (reader.Name(i) == kCacheTagName) return IsValidCacheTag(fd);
    }
    return false;
  }
};

struct Task {
  NodeId node;
  DirHandle* parent_dir;  // null for the top node
  // Set for a node listed elsewhere (a SharedScan's holder): its children
  // are examined through this directory, the node itself is not.
  DirHandle* own_dir = nullptr;
};


// Additions to ancestors that one worker has collected but not yet made.
// Making them in batches keeps the totals lock and the cache lines of the
// upper directories from bouncing between cores for every single file; the
// sums commute, so the totals come out the same.
struct PendingFlush {
  NodeId node;
  Figures figures;
  bool node_only;  // add to `node` alone, not to its ancestors
};

// Additions a worker collects before it makes them.
constexpr size_t kMaxPendingFlushes = 4096;

// The pool. Each running task holds one of `maxWorker` slots. A task walks
// its subtree depth first on an explicit stack of frames, one per directory
// whose children it is handing out. Whenever a slot is free, the next child
// not yet handed out becomes a task of its own: an idle worker takes the
// slot and the child, choosing from the oldest frame of a busy worker, so
// that it gets a large subtree rather than a single file. No task ever
// waits for a slot: with none free, the children are examined in-line.
//
// When memory runs out, every worker drops what it holds and the scan ends
// early with a failure.
class ScanPool {
 public:
  ScanPool(int max_worker, Tree* tree, ScanControl* control, const EntryFilter& filter)
      : tree_(tree), control_(control), slots_(max_worker) {
    workers_.reserve(max_worker);
    for (int i = 0; i < max_worker; ++i) {
      workers_.push_back(std::make_unique<Worker>(tree, control, filter));
    }
  }

  ~ScanPool() {
    // Only a failed scan's pool still runs here; its failure is known.
    if (!threads_.empty()) static_cast<void>(Finish());
  }

  Status Run(NodeId top) {
    Start(top);
    return Join();
  }

  // Starts the workers; the first examines `top` unless it is kNoNode. A
  // persistent pool does not end when it runs out of work, but waits for
  // more (Add) until Finish.
  void Start(NodeId top, bool persistent = false) {
    persistent_ = persistent;
    if (top != kNoNode) {
      // The top task takes the first slot before it starts.
      slots_.fetch_sub(1, std::memory_order_acquire);
      pending_.store(1);
    }
    threads_.reserve(workers_.size());
    for (size_t i = 0; i < workers_.size(); ++i) {
      Task first{i == 0 ? top : kNoNode, nullptr};
      threads_.emplace_back([this, i, first] { WorkerLoop(*workers_[i], first); });
    }
  }

  Status Join() {
    if (threads_.empty()) return Status();
    for (auto& t : threads_) t.join();
    threads_.clear();
    if (out_of_memory_.load()) return Status::Error("out of memory");
    for (auto& w : workers_) tree_->AddHardLinks(w->ex.links);
    if (control_ != nullptr && control_->StopRequested()) return Status::Error(kScanStopped);
    return Status();
  }

  // Ends a persistent pool's workers once it is idle.
  Status Finish() {
    {
      std::lock_guard<std::mutex> lock(idle_mu_);
      done_.store(true, std::memory_order_release);
      idle_cv_.notify_all();
    }
    return Join();
  }

  void Add(NodeId holder, int dir_fd) {
    pending_.fetch_add(1, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(added_mu_);
      added_.push_back(Task{holder, nullptr, new DirHandle{dir_fd, 1}});
      added_count_.fetch_add(1, std::memory_order_seq_cst);
    }
    WakeOne();
  }

  // Once memory has run out, the workers have dropped what they held.
  bool Idle() const {
    return pending_.load(std::memory_order_acquire) == 0 || out_of_memory_.load();
  }
  bool Hungry() const { return sleepers_.load(std::memory_order_relaxed) > 0; }

  // Cuts up to `max` children, not yet handed out, off the oldest frame
  // that has at least two: the frame keeps its next child and the rest
  // after the cut. The cut ones stay in the tree as garbage.
  bool Give(size_t max, SharedScan::Portion* out) {
    for (auto& owner : workers_) {
      std::lock_guard<std::mutex> lock(owner->mu);
      for (Frame& f : owner->stack) {
        if (f.next == kNoNode || tree_->NextSibling(f.next) == kNoNode) continue;
        // Count what is left, up to twice `max`, to give about half.
        size_t left = 0;
        for (NodeId c = tree_->NextSibling(f.next); c != kNoNode && left < 2 * max;
             c = tree_->NextSibling(c)) {
          ++left;
        }
        const size_t n = left < 2 * max ? (left + 1) / 2 : max;
        out->dir = f.node;
        out->children.clear();
        NodeId c = tree_->NextSibling(f.next);
        for (size_t i = 0; i < n; ++i) {
          out->children.push_back(c);
          c = tree_->NextSibling(c);
        }
        tree_->SetNextSibling(f.next, c);
        tree_->SetNextSibling(out->children.back(), kNoNode);
        return true;
      }
    }
    return false;
  }

 private:
  struct Frame {
    NodeId node;
    DirHandle* dir;        // null once every child has been handed out
    NodeId next;           // next child to hand out, kNoNode at the end
    Figures own;           // what the node passes up of its own
    Figures children{};    // figures of children done here, not yet added
  };

  struct Worker {
    Worker(Tree* tree, ScanControl* control, const EntryFilter& filter)
        : ex(tree, control, filter) {
      // Made here, on the thread that starts the scan, once: memory that
      // the workers' threads allocate stays with their heaps.
      flushes.reserve(kMaxPendingFlushes + 2);
      stack.reserve(256);
    }
    Examiner ex;
    std::mutex mu;             // guards `stack` against other workers taking children
    std::vector<Frame> stack;
    std::vector<PendingFlush> flushes;
    int64_t unreported = 0;    // finished tasks whose additions wait in `flushes`
  };

  bool Stopping() const {
    return out_of_memory_.load(std::memory_order_relaxed) ||
           (control_ != nullptr && control_->StopRequested());
  }

  // Takes a free slot without waiting.
  bool TryTakeSlot() {
    int free = slots_.load(std::memory_order_relaxed);
    while (free > 0) {
      if (slots_.compare_exchange_weak(free, free - 1, std::memory_order_acquire)) return true;
    }
    return false;
  }

  // The next child of frame `f` to hand out, with a claim on the directory
  // to examine it through. Called under the frame owner's lock. Examining
  // the child needs a claim of its own: another worker may take the last
  // child, and with it the frame's claim, meanwhile. The last child takes
  // over the frame's claim.
  Task TakeChild(Frame& f) {
    Task t{f.next, f.dir};
    f.next = tree_->NextSibling(f.next);
    if (f.next == kNoNode) {
      f.dir = nullptr;
    } else {
      f.dir->users.fetch_add(1, std::memory_order_relaxed);
    }
    return t;
  }

  // Takes the next child still to be handed out from the oldest frame of
  // another worker. The caller holds a slot.
  bool TrySteal(Worker& self, Task* t) {
    for (auto& victim : workers_) {
      if (victim.get() == &self) continue;
      std::lock_guard<std::mutex> lock(victim->mu);
      for (Frame& f : victim->stack) {
        if (f.next == kNoNode) continue;
        *t = TakeChild(f);
        pending_.fetch_add(1, std::memory_order_relaxed);
        return true;
      }
    }
    return false;
  }

  bool Stealable() {
    for (auto& victim : workers_) {
      std::lock_guard<std::mutex> lock(victim->mu);
      for (const Frame& f : victim->stack) {
        if (f.next != kNoNode) return true;
      }
    }
    return false;
  }

  // Waits for a child to take over as a new task; false when the scan is
  // over. A worker with nothing to do first makes its collected additions
  // (the scan cannot end before they are made), then polls for a while,
  // since work usually turns up within microseconds, and only then sleeps.
  bool Next(Worker& w, Task* t) {
    Report(w);
    for (int round = 0;; ++round) {
      if (done_.load(std::memory_order_acquire) || Stopping()) return false;
      if (slots_.load(std::memory_order_relaxed) > 0 && TryTakeSlot()) {
        if (TakeAdded(t) || TrySteal(w, t)) return true;
        slots_.fetch_add(1, std::memory_order_release);
      }
      if (round < 64) {
        for (int spin = 0; spin < 64; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        }
        continue;
      }
      std::unique_lock<std::mutex> lock(idle_mu_);
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      if (!done_.load(std::memory_order_acquire) && !Stopping() &&
          added_count_.load(std::memory_order_seq_cst) == 0 && !Stealable()) {
        // Woken when a worker adds a frame; the timeout only bounds the
        // cost of a wake-up lost in a race.
        idle_cv_.wait_for(lock, std::chrono::milliseconds(2));
      }
      sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }
  }

  void WorkerLoop(Worker& w, Task first) {
    Task t = first;
    if (t.node == kNoNode && !Next(w, &t)) return;
    do {
      try {
        RunTask(t, w);
      } catch (const std::bad_alloc&) {
        Abandon(w);
        std::lock_guard<std::mutex> lock(idle_mu_);
        out_of_memory_.store(true);
        idle_cv_.notify_all();
      }
      // The task gives its slot back at once; it counts itself out of the
      // wait counter once its additions have been made (Report).
      slots_.fetch_add(1, std::memory_order_release);
      ++w.unreported;
    } while (Next(w, &t));
  }

  // Lets go of every directory this worker still holds open.
  void Abandon(Worker& w) {
    std::lock_guard<std::mutex> lock(w.mu);
    for (Frame& f : w.stack) Release(f.dir);
    w.stack.clear();
  }

  // Makes the collected additions under the totals lock, then counts the
  // tasks that made them out of the wait counter.
  void Report(Worker& w) {
    w.ex.Publish();
    if (!w.flushes.empty()) {
      std::lock_guard<std::mutex> lock(totals_mu_);
      for (const PendingFlush& f : w.flushes) {
        if (f.node_only) {
          tree_->AddFigures(f.node, f.figures);
        } else {
          tree_->AddUp(f.node, f.figures);
        }
      }
    }
    w.flushes.clear();
    int64_t n = w.unreported;
    w.unreported = 0;
    if (n > 0 && pending_.fetch_sub(n, std::memory_order_acq_rel) == n && !persistent_) {
      std::lock_guard<std::mutex> lock(idle_mu_);
      done_.store(true, std::memory_order_release);
      idle_cv_.notify_all();
    }
  }

  static void Add(Worker& w, NodeId node, const Figures& f) {
    if (!w.flushes.empty() && w.flushes.back().node == node && !w.flushes.back().node_only) {
      w.flushes.back().figures += f;
    } else {
      w.flushes.push_back({node, f, false});
    }
  }

  // A finished node's contribution to its ancestors, together with the
  // figures of its children that were examined in-line and are not yet
  // counted in `node` itself.
  void Flush(Worker& w, NodeId node, const Figures& own, const Figures& children) {
    NodeId parent = tree_->Parent(node);
    if (parent == kNoNode) {
      if (!children.empty()) Add(w, node, children);
      return;
    }
    // The children's figures go to the node here and, together with the
    // node's own contribution, to every ancestor.
    if (!children.empty()) w.flushes.push_back({node, children, true});
    Figures up = own;
    up += children;
    Add(w, parent, up);
    // A worker busy with one large subtree would otherwise collect an
    // addition per directory of it, and the memory would stay with its
    // thread's heap after the scan.
    if (w.flushes.size() >= kMaxPendingFlushes) Report(w);
  }

  // What a node passes up of its own: a listed directory one item and its
  // disk space, its length staying in its own size; anything else all of
  // its figures. Read only while no other worker can add to the node.
  Figures Own(NodeId node) const {
    Figures f = tree_->GetFigures(node);
    if (tree_->Type(node) == NodeDir) {
      f.size = 0;
      f.count = 1;
    }
    return f;
  }

  void FlushLeaf(Worker& w, NodeId node) {
    if (tree_->Parent(node) == kNoNode) return;
    Flush(w, node, Own(node), {});
  }

  void PushFrame(Worker& w, NodeId node, DirHandle* dir) {
    {
      std::lock_guard<std::mutex> lock(w.mu);
      // Read before any child is handed out: other workers add to the
      // node's figures from then on.
      w.stack.push_back(Frame{node, dir, tree_->FirstChild(node), Own(node)});
    }
    WakeOne();
  }

  // Wakes a sleeping worker to take what was just made available.
  void WakeOne() {
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
      std::lock_guard<std::mutex> lock(idle_mu_);
      idle_cv_.notify_one();
    }
  }

  // Takes a node that came from outside. The caller holds a slot.
  bool TakeAdded(Task* t) {
    if (added_count_.load(std::memory_order_relaxed) == 0) return false;
    std::lock_guard<std::mutex> lock(added_mu_);
    if (added_.empty()) return false;
    *t = added_.front();
    added_.pop_front();
    added_count_.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }

  void RunTask(Task t, Worker& w) {
    DirHandle* dir = t.own_dir;
    if (dir == nullptr) {
      try {
        dir = w.ex.Examine(t.node, t.parent_dir);
      } catch (...) {
        Release(t.parent_dir);
        throw;
      }
      Release(t.parent_dir);
      if (dir == nullptr) {
        FlushLeaf(w, t.node);
        return;
      }
    }
    PushFrame(w, t.node, dir);
    for (;;) {
      if (Stopping()) {
        Abandon(w);
        return;
      }
      Task child;
      Frame* f;
      {
        std::lock_guard<std::mutex> lock(w.mu);
        if (w.stack.empty()) return;
        f = &w.stack.back();
        if (f->next == kNoNode) {
          Frame done = *f;
          w.stack.pop_back();
          Flush(w, done.node, done.own, done.children);
          continue;
        }
        child = TakeChild(*f);
      }
      DirHandle* child_dir;
      try {
        child_dir = w.ex.Examine(child.node, child.parent_dir);
      } catch (...) {
        Release(child.parent_dir);
        throw;
      }
      Release(child.parent_dir);
      if (child_dir != nullptr) {
        PushFrame(w, child.node, child_dir);
        continue;
      }
      // `f` stays valid: only this worker pushes or pops its frames, and
      // other workers only change `next` and `dir` under the lock.
      std::lock_guard<std::mutex> lock(w.mu);
      f->children += Own(child.node);
    }
  }

  Tree* tree_;
  ScanControl* control_;  // may be null
  std::atomic<int> slots_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  bool persistent_ = false;
  std::atomic<int64_t> pending_{0};  // the wait counter: tasks not yet counted out
  std::mutex totals_mu_;             // the totals lock
  std::atomic<bool> out_of_memory_{false};

  std::mutex idle_mu_;
  std::condition_variable idle_cv_;
  std::atomic<int> sleepers_{0};
  std::atomic<bool> done_{false};

  // Nodes listed elsewhere whose children wait for a worker (Add).
  std::mutex added_mu_;
  std::deque<Task> added_;
  std::atomic<int> added_count_{0};
};

}  // namespace

Status ScanWithOptions(PathNode top, const ScanOptions& options, ScanControl* control) {
  const int maxWorker = options.threads >= 1 ? options.threads : DefaultScanTasks();
  RaiseDescriptorLimit();
  Tree* tree = top.tree();
  // A scan from the first node fills the whole tree, times included.
  if (top.id() == 0) tree->SetHasMtimes(true);
  const EntryFilter filter = FilterFor(top.GetPath(), options);
  const size_t known_links = tree->HardLinks().size();
  ScanPool pool(maxWorker, tree, control, filter);
  if (Status st = pool.Run(top.id()); !st.ok()) return st;
  // Disk usage counts each file once below each directory: settled now
  // that every name of it in this subtree has been found.
  tree->CountHardLinksOnce(known_links, tree->HardLinks().size(), 1);
  return Status();
}

Status PathNode::FastChanIterScanNode(int maxWorker, ScanControl* control) const {
  if (maxWorker < 1) {
    maxWorker = static_cast<int>(std::thread::hardware_concurrency());
    if (maxWorker < 1) maxWorker = 1;
  }
  ScanOptions options;
  options.threads = maxWorker;
  return ScanWithOptions(*this, options, control);
}

Status PathNode::ScanPath() const {
  const ScanOptions options;
  Examiner ex(tree_, nullptr, EntryFilter{&options, 0});
  try {
    Release(ex.Examine(id_, nullptr));
  } catch (const std::bad_alloc&) {
    return Status::Error("out of memory");
  }
  return Status();
}

}  // namespace tarvex::node

namespace tarvex::node {

class SharedScan::Pool {
 public:
  Pool(Tree* tree, const std::string& top_path, const ScanOptions& options, ScanControl* control)
      : options_(options),
        pool_(options.threads >= 1 ? options.threads : DefaultScanTasks(), tree, control,
              FilterFor(top_path, options_)) {}
  ScanOptions options_;  // the filter refers to it
  ScanPool pool_;
};

SharedScan::SharedScan(Tree* tree, const std::string& top_path, const ScanOptions& options,
                       ScanControl* control) {
  RaiseDescriptorLimit();
  pool_ = std::make_unique<Pool>(tree, top_path, options, control);
}

SharedScan::~SharedScan() {
  if (pool_ != nullptr) static_cast<void>(pool_->pool_.Finish());
}

void SharedScan::Start(NodeId top) { pool_->pool_.Start(top, true); }
void SharedScan::Add(NodeId holder, int dir_fd) { pool_->pool_.Add(holder, dir_fd); }
bool SharedScan::Give(size_t max, Portion* out) { return max > 0 && pool_->pool_.Give(max, out); }
bool SharedScan::Hungry() const { return pool_->pool_.Hungry(); }
bool SharedScan::Idle() const { return pool_->pool_.Idle(); }
Status SharedScan::Finish() { return pool_->pool_.Finish(); }

}  // namespace tarvex::node
