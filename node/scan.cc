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
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "node/arena.h"
#include "node/dir_reader.h"
#include "node/node.h"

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

// What one thread needs to examine nodes.
struct Examiner {
  explicit Examiner(NodeArena* arena) : cursor(arena) {}
  NodeArena::Cursor cursor;
  DirReader reader;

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
    int fd = parent != nullptr ? openat(parent->fd, name, kOpenDirFlags) : open(path, kOpenDirFlags);
    if (fd < 0 || !reader.List(fd)) {
      if (fd >= 0) close(fd);
      NodeBuilder::SetFigures(node, NodeOther, st.st_size, 1);
      return nullptr;
    }
    NodeBuilder::SetFigures(node, NodeDir, st.st_size, 1);
    if (reader.size() == 0) {
      close(fd);
      return nullptr;
    }
    AttachChildren(node);
    return new DirHandle{fd, 1};
  }

  void AttachChildren(PathNode* node) {
    std::string_view dir = node->GetPath();
    ChildList* list = NodeBuilder::Children(node);
    if (list == nullptr) {
      // The usual case: a node without children gets them all at once.
      list = new ChildList;
      list->items.reserve(reader.size());
      for (size_t i = 0; i < reader.size(); ++i) {
        list->items.push_back(cursor.NewChildNode(dir, reader.Name(i)));
      }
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
      auto& keeps = NodeBuilder::Children(node)->keeps;
      if (keeps.empty() || keeps.back().get() != cursor.arena()) {
        keeps.push_back(cursor.arena()->shared_from_this());
      }
    }
  }
};

struct Task {
  PathNode* node;
  DirHandle* parent_dir;  // null for the top node
};

class ScanPool {
 public:
  ScanPool(int max_worker, NodeArena* arena) : slots_(max_worker), arena_(arena) {}

  void Run(PathNode* top) {
    // The top task takes the first slot before it starts.
    slots_.fetch_sub(1, std::memory_order_acquire);
    Start(Task{top, nullptr});
    int threads = slots_.load() + 1;
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (int i = 0; i < threads; ++i) workers.emplace_back([this] { WorkerLoop(); });
    {
      std::unique_lock<std::mutex> lock(queue_mu_);
      done_cv_.wait(lock, [this] { return done_; });
    }
    for (auto& t : workers) t.join();
  }

 private:
  struct Frame {
    PathNode* node;
    DirHandle* dir;   // null once every child has been handed out
    size_t next = 0;  // next child to hand out
    int64_t size = 0;   // figures of children done here, not yet added
    int64_t count = 0;
  };

  // Takes a free slot without waiting.
  bool TryTakeSlot() {
    int free = slots_.load(std::memory_order_relaxed);
    while (free > 0) {
      if (slots_.compare_exchange_weak(free, free - 1, std::memory_order_acquire)) return true;
    }
    return false;
  }

  void Start(Task t) {
    pending_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(queue_mu_);
    queue_.push_back(t);
    queued_.store(queue_.size(), std::memory_order_release);
    if (sleepers_ > 0) queue_cv_.notify_one();
  }

  // Waits for a task; false when the scan is over. Spins briefly before
  // sleeping, since a slot freed by one task is usually taken at once.
  bool Next(Task* t) {
    for (int spin = 0; spin < 4000; ++spin) {
      if (queued_.load(std::memory_order_acquire) > 0 || done_flag_.load(std::memory_order_acquire)) break;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    std::unique_lock<std::mutex> lock(queue_mu_);
    while (queue_.empty() && !done_) {
      ++sleepers_;
      queue_cv_.wait(lock);
      --sleepers_;
    }
    if (queue_.empty()) return false;
    *t = queue_.back();
    queue_.pop_back();
    queued_.store(queue_.size(), std::memory_order_release);
    return true;
  }

  void WorkerLoop() {
    Examiner ex(arena_);
    std::vector<Frame> stack;
    Task t;
    while (Next(&t)) {
      RunTask(t, ex, stack);
      // A task's last two steps: give the slot back, then count itself out.
      slots_.fetch_add(1, std::memory_order_release);
      if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lock(queue_mu_);
        done_ = true;
        done_flag_.store(true, std::memory_order_release);
        queue_cv_.notify_all();
        done_cv_.notify_all();
      }
    }
  }

  // Adds a finished node's contribution to its ancestors, together with the
  // figures of the children that were examined in-line and are not yet
  // counted in `node` itself. One lock guards every upward addition.
  void Flush(PathNode* node, int64_t own_size, int64_t own_count,
             int64_t children_size, int64_t children_count) {
    std::lock_guard<std::mutex> lock(totals_mu_);
    NodeBuilder::AddFigures(node, children_size, children_count);
    if (PathNode* parent = node->GetParent()) {
      parent->flushNode(own_size + children_size, own_count + children_count);
    }
  }

  void RunTask(Task t, Examiner& ex, std::vector<Frame>& stack) {
    DirHandle* dir = ex.Examine(t.node, t.parent_dir);
    Release(t.parent_dir);
    if (dir == nullptr) {
      FlushLeaf(t.node);
      return;
    }
    stack.push_back(Frame{t.node, dir});
    while (!stack.empty()) {
      Frame& f = stack.back();
      std::span<PathNode* const> kids = f.node->Children();
      if (f.next == kids.size()) {
        PathNode* node = f.node;
        int64_t size = f.size, count = f.count;
        stack.pop_back();
        Flush(node, 0, 1, size, count);
        continue;
      }
      PathNode* child = kids[f.next++];
      DirHandle* parent_dir = f.dir;
      bool last = f.next == kids.size();
      if (last) f.dir = nullptr;  // this frame's claim on it passes on below
      if (TryTakeSlot()) {
        if (!last) parent_dir->users.fetch_add(1, std::memory_order_relaxed);
        Start(Task{child, parent_dir});
        continue;
      }
      DirHandle* child_dir = ex.Examine(child, parent_dir);
      if (last) Release(parent_dir);
      if (child_dir != nullptr) {
        stack.push_back(Frame{child, child_dir});  // invalidates f
      } else if (child->GetType() == NodeDir) {
        f.count += 1;  // an empty listed directory passes 0 bytes and 1 item
      } else {
        f.size += child->GetSize();
        f.count += child->GetCount();
      }
    }
  }

  void FlushLeaf(PathNode* node) {
    if (node->GetParent() == nullptr) return;
    if (node->GetType() == NodeDir) {
      Flush(node, 0, 1, 0, 0);
    } else {
      Flush(node, node->GetSize(), node->GetCount(), 0, 0);
    }
  }

  std::atomic<int> slots_;
  NodeArena* arena_;
  std::atomic<int64_t> pending_{0};  // the wait counter
  std::mutex totals_mu_;             // the totals lock

  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::condition_variable done_cv_;
  std::vector<Task> queue_;
  std::atomic<size_t> queued_{0};
  int sleepers_ = 0;
  bool done_ = false;
  std::atomic<bool> done_flag_{false};
};

}  // namespace

Error PathNode::FastChanIterScanNode(int maxWorker) {
  if (maxWorker < 1) {
    maxWorker = static_cast<int>(std::thread::hardware_concurrency());
    if (maxWorker < 1) maxWorker = 1;
  }
  RaiseDescriptorLimit();
  auto arena = NodeArena::Create();
  ScanPool pool(maxWorker, arena.get());
  pool.Run(this);
  return Error();
}

Error PathNode::ScanPath() {
  auto arena = NodeArena::Create();
  Examiner ex(arena.get());
  DirHandle* dir = ex.Examine(this, nullptr);
  Release(dir);
  return Error();
}

}  // namespace tarvex::node
