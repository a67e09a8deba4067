// Thread count of the search, and a fork-join helper over workers that each
// engine keeps.
//
// A job runs several short parallel steps (a copy, each pyramid level, the
// search), from well under a millisecond to a few milliseconds each. With a
// thread started per step, the pyramid steps took as long on two threads as
// on one. The workers here are started once and wait a little while by
// spinning before they sleep, so the steps of one job reach them at once.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "engine/internal.h"

namespace quenby {
namespace {

const int32_t kMaxThreads = 64;

int32_t clamp_thread_count(long count) {
  if (count < 1) return 1;
  return count > kMaxThreads ? kMaxThreads : static_cast<int32_t>(count);
}

// QUENBY_THREADS as a positive number, or 0 when unset or not a number.
int32_t threads_from_environment() {
  const char* text = std::getenv("QUENBY_THREADS");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1) return 0;
  return clamp_thread_count(value);
}

// The processors this process may run on (taskset, cgroups, a Slurm task),
// not every processor of the machine.
int32_t allowed_processor_count() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0)
    return clamp_thread_count(CPU_COUNT(&allowed));
  return clamp_thread_count(static_cast<long>(std::thread::hardware_concurrency()));
}

void relax_cpu() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// How long a waiting thread spins before it sleeps: longer than the gaps
// between the steps of a job, short enough not to matter between jobs.
constexpr std::chrono::microseconds kSpinTime{1000};

// Spins until done() holds or `spin_time` is over; returns done().
template <typename Done>
bool spin_until(Done done, std::chrono::microseconds spin_time) {
  if (spin_time.count() == 0) return done();
  const auto give_up = std::chrono::steady_clock::now() + spin_time;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      relax_cpu();
    }
    if (std::chrono::steady_clock::now() >= give_up) return done();
  }
}

// The pool whose step the current thread is working on, if any.
thread_local const void* pool_at_work = nullptr;

// Marks the calling thread as working for `pool` for one scope.
class AtWork {
 public:
  explicit AtWork(const void* pool) : previous_(pool_at_work) { pool_at_work = pool; }
  ~AtWork() { pool_at_work = previous_; }

 private:
  const void* previous_;
};

using WorkFunction = void (*)(int32_t index, void* context);

class Pool {
 public:
  Pool() : owner_(getpid()) {}

  // A child made by fork() has none of its parent's workers.
  bool belongs_to_this_process() const { return owner_ == getpid(); }

  void run(int32_t count, WorkFunction work, void* context) {
    std::lock_guard<std::mutex> one_caller(run_mutex_);
    owner_tag_ = pool_at_work;
    if (!ensure_workers(count - 1)) {
      for (int32_t index = 0; index < count; ++index) work(index, context);
      return;
    }
    uint64_t step = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work_ = work;
      context_ = context;
      unfinished_.store(count, std::memory_order_relaxed);
      step = next_step(step_.load(std::memory_order_relaxed), count);
      step_.store(step, std::memory_order_release);
    }
    wake_.notify_all();
    // The caller takes indices too, so a step never waits for a worker that
    // the system has not scheduled yet: only for indices already taken.
    work_through(step);
    wait_for_unfinished();
  }

  void stop() {
    std::lock_guard<std::mutex> one_caller(run_mutex_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

 private:
  // Starts workers until there are `wanted`; false once the pool has stopped,
  // or when the system gives no more threads (a process limit, no memory for
  // a stack): the caller then does the step alone, with the same result.
  bool ensure_workers(int32_t wanted) {
    if (stopping_) return false;
    try {
      while (static_cast<int32_t>(workers_.size()) < wanted) {
        const int32_t index = static_cast<int32_t>(workers_.size()) + 1;
        workers_.emplace_back([this] { serve(); });
        worker_count_.store(index, std::memory_order_relaxed);
      }
    } catch (const std::system_error&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // A step is published as one word: a serial number above, then the next
  // index not yet taken, then the count of indices in the low bits. Taking an
  // index is one compare-and-swap on that word, which fails once the serial
  // has moved on, so a late worker never runs an index of a finished step.
  static constexpr int kCountBits = 8;
  static constexpr uint64_t kCountMask = (uint64_t{1} << kCountBits) - 1;
  static uint64_t next_step(uint64_t step, int32_t count) {
    return ((step >> (2 * kCountBits)) + 1) << (2 * kCountBits) | static_cast<uint64_t>(count);
  }
  static int32_t count_of(uint64_t step) { return static_cast<int32_t>(step & kCountMask); }
  static int32_t next_index_of(uint64_t step) {
    return static_cast<int32_t>((step >> kCountBits) & kCountMask);
  }
  static uint64_t serial_of(uint64_t step) { return step >> (2 * kCountBits); }

  // Takes the next index of the step with `serial`; -1 when none is left.
  int32_t take_index(uint64_t serial) {
    uint64_t step = step_.load(std::memory_order_acquire);
    for (;;) {
      if (serial_of(step) != serial || next_index_of(step) >= count_of(step)) return -1;
      if (step_.compare_exchange_weak(step, step + (uint64_t{1} << kCountBits),
                                      std::memory_order_acq_rel, std::memory_order_acquire))
        return next_index_of(step);
    }
  }

  // Runs indices of `step` until none is left to take.
  void work_through(uint64_t step) {
    const uint64_t serial = serial_of(step);
    for (int32_t index = take_index(serial); index >= 0; index = take_index(serial)) {
      {
        AtWork at_work(owner_tag_);
        work_(index, context_);
      }
      if (unfinished_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.notify_one();
      }
    }
  }

  void serve() {
    uint64_t seen = 0;
    for (;;) {
      if (!wait_for_step_after(seen)) return;
      seen = step_.load(std::memory_order_acquire);
      work_through(seen);
    }
  }

  // False when the pool stops instead.
  bool wait_for_step_after(uint64_t seen) {
    const auto published = [&] {
      return serial_of(step_.load(std::memory_order_acquire)) != serial_of(seen);
    };
    if (spin_until(published, spin_time())) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return stopping_ || published(); });
    return !stopping_;
  }

  void wait_for_unfinished() {
    const auto all_done = [&] { return unfinished_.load(std::memory_order_acquire) == 0; };
    if (spin_until(all_done, spin_time())) return;
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, all_done);
  }

  // With more threads than cores a spinning thread holds a core that a
  // working one needs, so then they sleep at once.
  std::chrono::microseconds spin_time() const {
    return static_cast<unsigned>(worker_count_.load(std::memory_order_relaxed)) + 1 <= cores_
               ? kSpinTime
               : std::chrono::microseconds{0};
  }

  const pid_t owner_;
  const unsigned cores_ = static_cast<unsigned>(allowed_processor_count());
  // workers_.size(), readable by the workers while the caller adds to them.
  std::atomic<int32_t> worker_count_{0};
  std::mutex run_mutex_;  // one step at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::vector<std::thread> workers_;
  std::atomic<uint64_t> step_{0};
  std::atomic<int32_t> unfinished_{0};
  WorkFunction work_ = nullptr;
  const void* owner_tag_ = nullptr;  // the WorkerPool the step belongs to
  void* context_ = nullptr;
  bool stopping_ = false;
};

}  // namespace

int32_t automatic_thread_count() {
  const int32_t from_environment = threads_from_environment();
  if (from_environment > 0) return from_environment;
  return allowed_processor_count();
}

int32_t requested_thread_count(int32_t requested) {
  return requested > 0 ? clamp_thread_count(requested) : automatic_thread_count();
}

struct WorkerPool::State {
  // A child made by fork() has none of its parent's workers: it starts its own.
  std::unique_ptr<Pool> pool;
  Pool& of_this_process() {
    if (pool == nullptr) {
      pool.reset(new Pool());
    } else if (!pool->belongs_to_this_process()) {
      // The parent's threads do not exist here; the copy must not join them.
      pool.release();
      pool.reset(new Pool());
    }
    return *pool;
  }
};

WorkerPool::WorkerPool() : state_(new State()) {}

WorkerPool::~WorkerPool() {
  if (state_->pool == nullptr) return;
  if (state_->pool->belongs_to_this_process())
    state_->pool->stop();
  else
    state_->pool.release();
}

void WorkerPool::run(int32_t count, void (*work)(int32_t index, void* context), void* context) {
  // A step that asks its own pool for another would wait for itself forever.
  if (pool_at_work == this) {
    std::fprintf(stderr, "quenby engine: nested parallel step refused\n");
    std::abort();
  }
  AtWork at_work(this);
  if (count <= 1) {
    work(0, context);
    return;
  }
  state_->of_this_process().run(std::min(count, kMaxThreads), work, context);
}

}  // namespace quenby
