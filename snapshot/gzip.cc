#include "snapshot/gzip.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace tarvex::node {

namespace {

constexpr int kLevel = 6;
constexpr size_t kChunk = size_t{1} << 20;
constexpr size_t kWindow = size_t{32} << 10;  // DEFLATE's reach back
constexpr int kMaxThreads = 8;
// 1F 8B, DEFLATE, no flags, no time, no extra flags, unknown system.
constexpr char kHeader[] = "\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF";

// One zlib compressor, kept for the jobs of one thread.
class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&z_, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses `in` primed with `dictionary` into `*out`: ended with a sync
  // flush, or with the stream's end when `last`.
  void Run(const std::string& dictionary, const unsigned char* in, size_t n, bool last,
           std::vector<unsigned char>* out) {
    deflateReset(&z_);
    if (!dictionary.empty()) {
      deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(dictionary.data()),
                           static_cast<uInt>(dictionary.size()));
    }
    // The bound covers the stream's end; a sync flush adds at most five
    // bytes more.
    out->resize(deflateBound(&z_, n) + 16);
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = static_cast<uInt>(n);
    z_.next_out = out->data();
    z_.avail_out = static_cast<uInt>(out->size());
    int rc = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc == Z_STREAM_ERROR || z_.avail_in != 0 || (last && rc != Z_STREAM_END)) {
      throw std::bad_alloc();  // only when the room promised was short
    }
    out->resize(out->size() - z_.avail_out);
  }

 private:
  z_stream z_{};
};

}  // namespace

struct GzipStream::Job {
  std::vector<unsigned char> in;
  std::string dictionary;
  bool last = false;
  std::vector<unsigned char> out;
  uint32_t crc = 0;
  bool done = false;
  bool failed = false;  // out of memory
};

// The threads that compress the chunks, and the chunks in order.
class GzipStream::Pool {
 public:
  explicit Pool(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  size_t Threads() const { return threads_.size(); }

  void Submit(std::unique_ptr<Job> job) {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(job.get());
    order_.push_back(std::move(job));
    wake_.notify_one();
  }

  size_t InFlight() {
    std::lock_guard<std::mutex> lock(mu_);
    return order_.size();
  }

  // The oldest job once it is done, or null when none is waiting and
  // `wait` is false.
  std::unique_ptr<Job> TakeOldest(bool wait) {
    std::unique_lock<std::mutex> lock(mu_);
    if (order_.empty()) return nullptr;
    if (!order_.front()->done) {
      if (!wait) return nullptr;
      done_.wait(lock, [&] { return order_.front()->done; });
    }
    std::unique_ptr<Job> job = std::move(order_.front());
    order_.pop_front();
    return job;
  }

 private:
  void Work() {
    std::unique_ptr<Deflater> deflater;
    for (;;) {
      Job* job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = queue_.front();
        queue_.pop_front();
      }
      try {
        if (!deflater) deflater = std::make_unique<Deflater>();
        deflater->Run(job->dictionary, job->in.data(), job->in.size(), job->last, &job->out);
        job->crc = libdeflate_crc32(0, job->in.data(), job->in.size());
      } catch (const std::bad_alloc&) {
        job->failed = true;
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        job->done = true;
      }
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job*> queue_;                    // not yet taken by a thread
  std::deque<std::unique_ptr<Job>> order_;   // every job not yet written, in order
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

GzipStream::GzipStream(Out out, int threads) : out_(std::move(out)) {
  if (threads < 1) {
    threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxThreads);
  }
  pool_ = std::make_unique<Pool>(threads);
}

GzipStream::~GzipStream() = default;

Status GzipStream::Write(std::string_view piece) {
  while (!piece.empty() && failed_.ok()) {
    if (!filling_) {
      filling_ = std::make_unique<Job>();
      filling_->in.reserve(kChunk);
    }
    const size_t take = std::min(piece.size(), kChunk - filling_->in.size());
    filling_->in.insert(filling_->in.end(), piece.begin(), piece.begin() + take);
    piece.remove_prefix(take);
    if (filling_->in.size() == kChunk) failed_ = Submit(false);
  }
  return failed_;
}

Status GzipStream::Submit(bool last) {
  if (!filling_) filling_ = std::make_unique<Job>();  // an empty text
  Job& job = *filling_;
  job.last = last;
  job.dictionary = dictionary_;
  // The next chunk's dictionary: the last 32 KiB of the text so far.
  const size_t n = job.in.size();
  if (n >= kWindow) {
    dictionary_.assign(reinterpret_cast<const char*>(job.in.data()) + n - kWindow, kWindow);
  } else {
    dictionary_.append(reinterpret_cast<const char*>(job.in.data()), n);
    if (dictionary_.size() > kWindow) dictionary_.erase(0, dictionary_.size() - kWindow);
  }
  pool_->Submit(std::move(filling_));
  // Two chunks a thread at most are held at once; the finished ones go out.
  return Drain(2 * pool_->Threads());
}

Status GzipStream::Drain(size_t keep) {
  for (;;) {
    std::unique_ptr<Job> job = pool_->TakeOldest(pool_->InFlight() > keep);
    if (!job) return Status();
    if (job->failed) throw std::bad_alloc();
    if (!header_written_) {
      if (Status err = out_(std::string_view(kHeader, 10)); !err.ok()) return err;
      header_written_ = true;
    }
    crc_ = static_cast<uint32_t>(crc32_combine(crc_, job->crc, static_cast<z_off_t>(job->in.size())));
    length_ += job->in.size();
    const std::string_view bytes(reinterpret_cast<const char*>(job->out.data()), job->out.size());
    if (Status err = out_(bytes); !err.ok()) return err;
  }
}

Status GzipStream::Finish() {
  if (!failed_.ok()) return failed_;
  if (Status err = Submit(true); !err.ok()) return failed_ = err;
  if (Status err = Drain(0); !err.ok()) return failed_ = err;
  char trailer[8];
  for (int i = 0; i < 4; ++i) {
    trailer[i] = static_cast<char>(crc_ >> (8 * i));
    trailer[4 + i] = static_cast<char>(length_ >> (8 * i));
  }
  return failed_ = out_(std::string_view(trailer, 8));
}

void GzipCompress(std::string_view text, PaddedText* out) {
  std::string bytes;
  GzipStream gz([&](std::string_view piece) {
    bytes.append(piece);
    return Status();
  });
  // Appending to a string fails only by throwing.
  (void)gz.Write(text);
  (void)gz.Finish();
  out->Resize(bytes.size());
  std::memcpy(out->data(), bytes.data(), bytes.size());
}

}  // namespace tarvex::node
