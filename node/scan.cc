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
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "node/arena.h"
#include "node/dir_reader.h"
#include "node/node.h"
#include "node/scan_options.h"

namespace tarvex::node {

namespace {

// A directory's open descriptor, shared by the tasks that examine its
// children; the last one to let go closes it.
struct DirHandle {
  int fd;
  std::atomic<int> users;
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

// What the scan's settings ask of each entry. Kept apart from the walk so
// that any scan can apply them the same way.
struct EntryFilter {
  const ScanOptions* options;
  dev_t top_dev;  // the file system of the scan's top

  // With -x, a directory on another file system stays unlisted.
  bool StaysUnlisted(const struct stat& st) const {
    return options->one_file_system && st.st_dev != top_dev;
  }
  bool LeftOut(std::string_view name) const { return Excluded(*options, name); }
};

// What one thread needs to examine nodes.
struct Examiner {
  Examiner(NodeArena* arena, const EntryFilter& f) : cursor(arena), filter(f) {}
  NodeArena::Cursor cursor;
  DirReader reader;
  EntryFilter filter;

  // Examines `node`: through `parent` when given (by its entry name),
  // otherwise by its full path. Sets kind, size and count and creates the
  // children of a listed directory. Returns the open directory when it has
  // children still to be examined.
  DirHandle* Examine(PathNode* node, DirHandle* parent) {
    const char* path = node->GetPath().data();
    const char* name = path;
    if (parent != nullptr) name = path + node->GetParent()->GetPath().size() + 1;
    struct stat st;
    int rc = parent != nullptr ? fstatat(parent->fd, name, &st, AT_SYMLINK_NOFOLLOW)
                               : lstat(path, &st);
    if (rc != 0) {
      NodeBuilder::SetFigures(node, NodeOther, node->GetSize(), 1);
      return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) {
      NodeBuilder::SetFigures(node, S_ISREG(st.st_mode) ? NodeFile : NodeOther, st.st_size, 1);
      return nullptr;
    }
    if (parent != nullptr && filter.StaysUnlisted(st)) {
      NodeBuilder::SetFigures(node, NodeOther, st.st_size, 1);
      return nullptr;
    }
    int fd = parent != nullptr ? openat(parent->fd, name, kOpenDirFlags) : open(path, kOpenDirFlags);
    if (fd < 0 || !reader.List(fd)) {
      if (fd >= 0) close(fd);
      NodeBuilder::SetFigures(node, NodeOther, st.st_size, 1);
      return nullptr;
    }
    NodeBuilder::SetFigures(node, NodeDir, st.st_size, 1);
    if (!filter.options->exclude.empty()) DropExcluded();
    if (reader.size() == 0) {
      close(fd);
      return nullptr;
    }
    AttachChildren(node);
    return new DirHandle{fd, 1};
  }

  // Takes the entries that the exclusions name out of the listing, so they
  // are never created.
  void DropExcluded() {
    reader.RemoveIf([this](std::string_view name) { return filter.LeftOut(name); });
  }

  void AttachChildren(PathNode* node) {
    std::string_view dir = node->GetPath();
    if (NodeBuilder::Children(node) == nullptr) {
      // The usual case: a node without children gets them all at once.
      ChildList* list = cursor.NewChildList(reader.size());
      for (size_t i = 0; i < reader.size(); ++i) {
        list->items[i] = cursor.NewChildNode(dir, reader.Name(i));
      }
      list->size = static_cast<uint32_t>(reader.size());
      NodeBuilder::AdoptChildren(node, list);
    } else {
      // A node scanned again without being cleared: same-named children are
      // replaced one by one.
      auto arena = cursor.arena()->shared_from_this();
      for (size_t i = 0; i < reader.size(); ++i) {
        node->linkChild(NodeRef(arena, cursor.NewChildNode(dir, reader.Name(i))));
      }
    }
    if (NodeArena::Of(node) != cursor.arena()) {
      NodeArena::Keep(node, NodeBuilder::Children(node), cursor.arena());
    }
  }
};

struct Task {
  PathNode* node;
  DirHandle* parent_dir;  // null for the top node
};

// Additions to ancestors that one worker has collected but not yet made.
// Making them in batches keeps the totals lock and the cache lines of the
// upper directories from bouncing between cores for every single file; the
// sums commute, so the totals come out the same.
struct PendingFlush {
  PathNode* node;
  int64_t size;
  int64_t count;
  bool node_only;  // add to `node` alone, not to its ancestors
};

// The pool. Each running task holds one of `maxWorker` slots. A task walks
// its subtree depth first on an explicit stack of frames, one per directory
// whose children it is handing out. Whenever a slot is free, the next child
// not yet handed out becomes a task of its own: an idle worker takes the
// slot and the child, choosing from the oldest frame of a busy worker, so
// that it gets a large subtree rather than a single file. No task ever
// waits for a slot: with none free, the children are examined in-line.
class ScanPool {
 public:
  ScanPool(int max_worker, NodeArena* arena, const EntryFilter& filter) : slots_(max_worker) {
    workers_.reserve(max_worker);
    for (int i = 0; i < max_worker; ++i) {
      workers_.push_back(std::make_unique<Worker>(arena, filter));
    }
  }

  void Run(PathNode* top) {
    // The top task takes the first slot before it starts.
    slots_.fetch_sub(1, std::memory_order_acquire);
    pending_.store(1);
    std::vector<std::thread> threads;
    threads.reserve(workers_.size());
    for (size_t i = 0; i < workers_.size(); ++i) {
      Task first{i == 0 ? top : nullptr, nullptr};
      threads.emplace_back([this, i, first] { WorkerLoop(*workers_[i], first); });
    }
    for (auto& t : threads) t.join();
  }

 private:
  struct Frame {
    PathNode* node;
    DirHandle* dir;   // null once every child has been handed out
    size_t next = 0;  // next child to hand out
    int64_t size = 0;   // figures of children done here, not yet added
    int64_t count = 0;
  };

  struct Worker {
    Worker(NodeArena* arena, const EntryFilter& filter) : ex(arena, filter) {}
    Examiner ex;
    std::mutex mu;             // guards `stack` against other workers taking children
    std::vector<Frame> stack;
    std::vector<PendingFlush> flushes;
    int64_t unreported = 0;    // finished tasks whose additions wait in `flushes`
  };

  // Takes a free slot without waiting.
  bool TryTakeSlot() {
    int free = slots_.load(std::memory_order_relaxed);
    while (free > 0) {
      if (slots_.compare_exchange_weak(free, free - 1, std::memory_order_acquire)) return true;
    }
    return false;
  }

  // Takes the next child still to be handed out from the oldest frame of
  // another worker. The caller holds a slot.
  bool TrySteal(Worker& self, Task* t) {
    for (auto& victim : workers_) {
      if (victim.get() == &self) continue;
      std::lock_guard<std::mutex> lock(victim->mu);
      for (Frame& f : victim->stack) {
        size_t n = f.node->ChildCount();
        if (f.next == n) continue;
        t->node = f.node->Children()[f.next++];
        t->parent_dir = f.dir;
        if (f.next == n) {
          f.dir = nullptr;  // the frame's claim passes to the new task
        } else {
          f.dir->users.fetch_add(1, std::memory_order_relaxed);
        }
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
        if (f.next < f.node->ChildCount()) return true;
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
      if (done_.load(std::memory_order_acquire)) return false;
      if (slots_.load(std::memory_order_relaxed) > 0 && TryTakeSlot()) {
        if (TrySteal(w, t)) return true;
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
      if (!done_.load(std::memory_order_acquire) && !Stealable()) {
        // Woken when a worker adds a frame; the timeout only bounds the
        // cost of a wake-up lost in a race.
        idle_cv_.wait_for(lock, std::chrono::milliseconds(2));
      }
      sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }
  }

  void WorkerLoop(Worker& w, Task first) {
    Task t = first;
    if (t.node == nullptr && !Next(w, &t)) return;
    do {
      RunTask(t, w);
      // The task gives its slot back at once; it counts itself out of the
      // wait counter once its additions have been made (Report).
      slots_.fetch_add(1, std::memory_order_release);
      ++w.unreported;
    } while (Next(w, &t));
  }

  // Makes the collected additions under the totals lock, then counts the
  // tasks that made them out of the wait counter.
  void Report(Worker& w) {
    if (!w.flushes.empty()) {
      std::lock_guard<std::mutex> lock(totals_mu_);
      for (const PendingFlush& f : w.flushes) {
        if (f.node_only) {
          NodeBuilder::AddFigures(f.node, f.size, f.count);
        } else {
          f.node->flushNode(f.size, f.count);
        }
      }
    }
    w.flushes.clear();
    int64_t n = w.unreported;
    w.unreported = 0;
    if (n > 0 && pending_.fetch_sub(n, std::memory_order_acq_rel) == n) {
      std::lock_guard<std::mutex> lock(idle_mu_);
      done_.store(true, std::memory_order_release);
      idle_cv_.notify_all();
    }
  }

  static void Add(Worker& w, PathNode* node, int64_t size, int64_t count) {
    if (!w.flushes.empty() && w.flushes.back().node == node && !w.flushes.back().node_only) {
      w.flushes.back().size += size;
      w.flushes.back().count += count;
    } else {
      w.flushes.push_back({node, size, count, false});
    }
  }

  // A finished node's contribution to its ancestors, together with the
  // figures of its children that were examined in-line and are not yet
  // counted in `node` itself.
  static void Flush(Worker& w, PathNode* node, int64_t own_size, int64_t own_count,
                    int64_t children_size, int64_t children_count) {
    PathNode* parent = node->GetParent();
    if (parent == nullptr) {
      if (children_size != 0 || children_count != 0) Add(w, node, children_size, children_count);
      return;
    }
    // The children's figures go to the node here and, together with the
    // node's own contribution, to every ancestor.
    if (children_size != 0 || children_count != 0) {
      w.flushes.push_back({node, children_size, children_count, true});
    }
    Add(w, parent, own_size + children_size, own_count + children_count);
  }

  static void FlushLeaf(Worker& w, PathNode* node) {
    if (node->GetParent() == nullptr) return;
    if (node->GetType() == NodeDir) {
      Flush(w, node, 0, 1, 0, 0);
    } else {
      Flush(w, node, node->GetSize(), node->GetCount(), 0, 0);
    }
  }

  void PushFrame(Worker& w, PathNode* node, DirHandle* dir) {
    {
      std::lock_guard<std::mutex> lock(w.mu);
      w.stack.push_back(Frame{node, dir});
    }
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
      std::lock_guard<std::mutex> lock(idle_mu_);
      idle_cv_.notify_one();
    }
  }

  void RunTask(Task t, Worker& w) {
    DirHandle* dir = w.ex.Examine(t.node, t.parent_dir);
    Release(t.parent_dir);
    if (dir == nullptr) {
      FlushLeaf(w, t.node);
      return;
    }
    PushFrame(w, t.node, dir);
    for (;;) {
      PathNode* child;
      DirHandle* parent_dir;
      Frame* f;
      {
        std::lock_guard<std::mutex> lock(w.mu);
        if (w.stack.empty()) return;
        f = &w.stack.back();
        size_t n = f->node->ChildCount();
        if (f->next == n) {
          Frame done = *f;
          w.stack.pop_back();
          Flush(w, done.node, 0, 1, done.size, done.count);
          continue;
        }
        child = f->node->Children()[f->next++];
        parent_dir = f->dir;
        // Examining the child needs a claim on the directory of its own:
        // another worker may take the last child, and with it the frame's
        // claim, meanwhile. The last child takes over the frame's claim.
        if (f->next == n) {
          f->dir = nullptr;
        } else {
          parent_dir->users.fetch_add(1, std::memory_order_relaxed);
        }
      }
      DirHandle* child_dir = w.ex.Examine(child, parent_dir);
      Release(parent_dir);
      if (child_dir != nullptr) {
        PushFrame(w, child, child_dir);
        continue;
      }
      // `f` stays valid: only this worker pushes or pops its frames, and
      // other workers only change `next` and `dir` under the lock.
      std::lock_guard<std::mutex> lock(w.mu);
      if (child->GetType() == NodeDir) {
        f->count += 1;  // an empty listed directory passes 0 bytes and 1 item
      } else {
        f->size += child->GetSize();
        f->count += child->GetCount();
      }
    }
  }

  std::atomic<int> slots_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<int64_t> pending_{0};  // the wait counter: tasks not yet counted out
  std::mutex totals_mu_;             // the totals lock

  std::mutex idle_mu_;
  std::condition_variable idle_cv_;
  std::atomic<int> sleepers_{0};
  std::atomic<bool> done_{false};
};

}  // namespace

Status ScanWithOptions(PathNode* top, const ScanOptions& options) {
  int maxWorker = options.threads;
  if (maxWorker < 1) {
    maxWorker = static_cast<int>(std::thread::hardware_concurrency());
    if (maxWorker < 1) maxWorker = 1;
  }
  RaiseDescriptorLimit();
  EntryFilter filter{&options, 0};
  struct stat st;
  if (options.one_file_system && lstat(top->GetPath().data(), &st) == 0) filter.top_dev = st.st_dev;
  auto arena = NodeArena::Create();
  ScanPool pool(maxWorker, arena.get(), filter);
  pool.Run(top);
  return Status();
}

Status PathNode::FastChanIterScanNode(int maxWorker) {
  ScanOptions options;
  options.threads = maxWorker;
  return ScanWithOptions(this, options);
}

Status PathNode::ScanPath() {
  auto arena = NodeArena::Create();
  const ScanOptions options;
  Examiner ex(arena.get(), EntryFilter{&options, 0});
  DirHandle* dir = ex.Examine(this, nullptr);
  Release(dir);
  return Status();
}

}  // namespace tarvex::node
