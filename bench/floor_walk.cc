// floor_walk: the least work any disk-usage scan of a tree must do, timed, as
// the floor the scan benchmark is read against. It lists every directory once
// (getdents64 into a large buffer), reads the status of every entry once
// without following symbolic links, and sums counts and st_size. It builds
// nothing and allocates nothing per entry.
//
// Threads share one LIFO stack of open directory descriptors under a mutex. A
// thread lists a directory, opens every subdirectory it finds, goes on with
// one of them and pushes the others for idle threads; the walk ends when the
// stack is empty and no thread is listing.
//
// Output (the figures of `find DIR -printf '%s\n' | awk '{n++; s+=$1}'`):
// entries = every entry below DIR plus DIR itself; bytes = the sum of their
// st_size, DIR's own included, directories and symbolic links included.
//
// usage: floor_walk [-t THREADS] [-q] DIR
//   -q prints only "ENTRIES BYTES SECONDS".
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Large enough that most directories are listed in one call.
constexpr size_t kListBufferBytes = 256 * 1024;

// One thread's sums, on a cache line of its own so threads never share one.
struct alignas(64) Counts {
  int64_t entries = 0;
  int64_t bytes = 0;
  int64_t dirs = 0;
  int64_t files = 0;
  int64_t links = 0;
  int64_t other = 0;
  int64_t stat_errors = 0;
  int64_t list_errors = 0;

  void Add(const Counts& c) {
    entries += c.entries;
    bytes += c.bytes;
    dirs += c.dirs;
    files += c.files;
    links += c.links;
    other += c.other;
    stat_errors += c.stat_errors;
    list_errors += c.list_errors;
  }
};

// Open directories waiting to be listed, shared by all threads.
class DirStack {
 public:
  void Push(const std::vector<int>& fds) {
    std::lock_guard<std::mutex> lock(mu_);
    stack_.insert(stack_.end(), fds.begin(), fds.end());
    if (waiting_ > 0) cv_.notify_all();
  }

  // The next directory to list, or -1 once the walk is over. The caller lists
  // it and calls Done() when it has nothing left to go on with.
  int Pop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (stack_.empty()) {
      if (busy_ == 0 || finished_) {
        finished_ = true;
        cv_.notify_all();
        return -1;
      }
      ++waiting_;
      cv_.wait(lock);
      --waiting_;
    }
    int fd = stack_.back();
    stack_.pop_back();
    ++busy_;
    return fd;
  }

  void Done() {
    std::lock_guard<std::mutex> lock(mu_);
    --busy_;
    if (busy_ == 0 && stack_.empty() && waiting_ > 0) cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> stack_;
  int busy_ = 0;
  int waiting_ = 0;
  bool finished_ = false;
};

bool IsDotOrDotDot(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// Lists the directory FD (and closes it): counts every entry and appends the
// open descriptor of every subdirectory to SUBDIRS.
void ListDir(int fd, char* buf, Counts& c, std::vector<int>& subdirs) {
  ++c.dirs;
  for (;;) {
    ssize_t n = getdents64(fd, buf, kListBufferBytes);
    if (n <= 0) {
      if (n < 0) ++c.list_errors;
      break;
    }
    for (ssize_t pos = 0; pos < n;) {
      auto* e = reinterpret_cast<struct dirent64*>(buf + pos);
      pos += e->d_reclen;
      if (IsDotOrDotDot(e->d_name)) continue;
      ++c.entries;
      struct stat st;
      if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ++c.stat_errors;
        continue;
      }
      c.bytes += st.st_size;
      if (S_ISDIR(st.st_mode)) {
        int sub = openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
          ++c.dirs;
          ++c.list_errors;
          continue;
        }
        subdirs.push_back(sub);
      } else if (S_ISREG(st.st_mode)) {
        ++c.files;
      } else if (S_ISLNK(st.st_mode)) {
        ++c.links;
      } else {
        ++c.other;
      }
    }
  }
  close(fd);
}

void Work(DirStack& stack, Counts& c) {
  std::unique_ptr<char[]> buf(new char[kListBufferBytes]);
  std::vector<int> subdirs;
  for (int fd = stack.Pop(); fd >= 0; fd = stack.Pop()) {
    // Depth first on this thread: keep one subdirectory, share the rest.
    while (fd >= 0) {
      subdirs.clear();
      ListDir(fd, buf.get(), c, subdirs);
      if (subdirs.empty()) break;
      fd = subdirs.back();
      subdirs.pop_back();
      if (!subdirs.empty()) stack.Push(subdirs);
    }
    stack.Done();
  }
}

// A deep wide tree keeps many directories open at once.
void RaiseOpenFileLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

int Usage() {
  std::fprintf(stderr, "usage: floor_walk [-t THREADS] [-q] DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = static_cast<int>(std::thread::hardware_concurrency());
  bool quiet = false;
  for (int opt; (opt = getopt(argc, argv, "t:q")) != -1;) {
    if (opt == 't') {
      threads = std::atoi(optarg);
    } else if (opt == 'q') {
      quiet = true;
    } else {
      return Usage();
    }
  }
  if (optind + 1 != argc) return Usage();
  if (threads < 1) threads = 1;
  const char* root = argv[optind];
  RaiseOpenFileLimit();

  auto start = std::chrono::steady_clock::now();
  std::vector<Counts> counts(threads + 1);  // the last one is DIR's own
  Counts& rc = counts.back();
  DirStack stack;
  struct stat st;
  rc.entries = 1;
  if (lstat(root, &st) != 0) {
    ++rc.stat_errors;
  } else {
    rc.bytes = st.st_size;
    if (S_ISDIR(st.st_mode)) {
      int fd = open(root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        ++rc.dirs;
        ++rc.list_errors;
      } else {
        stack.Push({fd});
      }
    } else if (S_ISREG(st.st_mode)) {
      ++rc.files;
    } else if (S_ISLNK(st.st_mode)) {
      ++rc.links;
    } else {
      ++rc.other;
    }
  }
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(Work, std::ref(stack), std::ref(counts[i]));
  for (std::thread& t : pool) t.join();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  Counts total;
  for (const Counts& c : counts) total.Add(c);
  if (quiet) {
    std::printf("%lld %lld %.4f\n", static_cast<long long>(total.entries),
                static_cast<long long>(total.bytes), seconds);
    return 0;
  }
  std::printf("entries %lld bytes %lld (DIR itself included; sum of lstat st_size)\n",
              static_cast<long long>(total.entries), static_cast<long long>(total.bytes));
  std::printf("dirs %lld files %lld symlinks %lld other %lld; stat errors %lld, listing errors %lld\n",
              static_cast<long long>(total.dirs), static_cast<long long>(total.files),
              static_cast<long long>(total.links), static_cast<long long>(total.other),
              static_cast<long long>(total.stat_errors),
              static_cast<long long>(total.list_errors));
  std::printf("threads %d time %.4f s\n", threads, seconds);
  return 0;
}
