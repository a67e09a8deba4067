/*
 * Runs one search job at a time on a background thread and keeps only the newest outcome. Submit
 * stores a job and wakes Loop, which runs it without holding the mutex, stores the result and
 * calls the owner's callback; TakeResult then hands the result over. One mutex guards the waiting
 * job, the result and the running state, while the watch carries the stop request and the row
 * count to and from the search.
 */
#include "viewer/run_worker.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/pipeline.h"
#include "pipeline/run_job.h"

namespace {

std::unique_ptr<ViewerRunResult> FailedRun(uint64_t id, const std::string& reason) {
  auto result = std::make_unique<ViewerRunResult>();
  result->id = id;
  result->failure = reason;
  return result;
}

}  // namespace

namespace {

std::unique_ptr<unsigned char[]> BufferOf(const std::vector<unsigned char>& bytes) {
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), buffer.get());
  return buffer;
}

}  // namespace

std::unique_ptr<ViewerRunResult> RunViewerJob(quenby::MotionEngine& engine,
                                              const ViewerRunJob& job,
                                              quenby::SearchWatch* watch) {
  JobInput input;
  // The two frames share the job's pixels through its shared pointers; the order matters, image 1
  // first.
  input.frames = {MemoryFrame{job.width, job.height, job.rgb1, job.source1},
                  MemoryFrame{job.width, job.height, job.rgb2, job.source2}};
  JobRequest request;
  request.parameters.blockSize = job.blockSize;
  request.parameters.searchRange = job.searchRange;
  request.parameters.method = job.method;
  request.parameters.precision = job.precision;
  request.parameters.cost = job.cost;
  // What an export of the shown result writes: it never runs the search again.
  request.countWork = true;
  request.plotVectors = true;
  request.sads = true;
  request.againstExact = true;
  request.keepPlanes = true;
  // The pair number is passed only along with a carry, since it tells which pair the carried
  // predictors follow.
  if (job.carry) {
    request.carry = job.carry.get();
    input.pairNumber = job.pairNumber;
  }
  CollectingSink sink;
  JobControl control;
  control.watch = watch;
  const JobOutcome outcome = RunJob(engine, input, request, sink, control);
  // A stopped run is no failure: null tells Loop that there is nothing to show.
  if (outcome.stopped) return nullptr;
  if (!outcome.problem.empty() || sink.pairs.empty())
    return FailedRun(job.id, outcome.problem.empty() ? "the run gave no result" : outcome.problem);

  PairResult& pair = *sink.pairs.front();
  const RunRecord& record = pair.record;
  auto result = std::make_unique<ViewerRunResult>();
  result->id = job.id;
  result->grey1 = BufferOf(pair.grey1);
  result->grey2 = BufferOf(pair.grey2);
  result->prediction = BufferOf(record.prediction);
  result->error = BufferOf(record.error);
  result->vectors =
      VectorsOfRun(record.run, job.blockSize, StepsPerPixel(record.parameters));
  // The run's span as the batch tool reports it; a heuristic's excludes the
  // exact search run beside it.
  result->milliseconds = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(record.run.seconds)).count());
  // The work is always counted for the record, but the window's copy is filled only when the job
  // asked for it.
  if (job.countWork) result->blockWork = record.run.blockWork;
  result->methodCheck = std::move(pair.check);
  result->psnr = record.psnr;
  // Points at the record inside the pair while sharing ownership of the whole pair, so the record
  // stays valid after the sink is gone.
  result->record = std::shared_ptr<const RunRecord>(sink.pairs.front(), &pair.record);
  return result;
}

// The thread is the last member declared, so the mutex, the conditions and the flags exist before
// Loop touches them.
RunWorker::RunWorker(std::function<void()> finished, JobRunner runner)
    : finished_(std::move(finished)), runner_(std::move(runner)), thread_([this] { Loop(); }) {}

RunWorker::~RunWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    pending_.reset();
    watch_.stop = true;
  }
  wake_.notify_all();
  thread_.join();
}

// An unread result is dropped as well, so after a `finished` call TakeResult can still return null
// if a new job came in between.
void RunWorker::Submit(ViewerRunJob job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = std::move(job);
    result_.reset();
    if (running_) watch_.stop = true;
  }
  wake_.notify_all();
}

void RunWorker::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.reset();
  result_.reset();
  if (running_) watch_.stop = true;
}

std::unique_ptr<ViewerRunResult> RunWorker::TakeResult() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(result_);
}

double RunWorker::Progress(uint64_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // No rows means no share to compute, and this also keeps the division below from dividing by
  // zero.
  if (!running_ || runningId_ != id || runningRows_ <= 0) return -1.0;
  return std::min(1.0, static_cast<double>(watch_.rows_done.load()) / runningRows_);
}

void RunWorker::WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return IdleLocked(); });
}

bool RunWorker::WaitUntilIdleFor(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                        [this] { return IdleLocked(); });
}

void RunWorker::Loop() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return stopping_ || pending_; });
    if (stopping_) return;
    // Moved out under the lock, so a later Submit fills pending_ without touching the job being
    // run.
    const ViewerRunJob job = std::move(*pending_);
    pending_.reset();
    running_ = true;
    runningId_ = job.id;
    // A height of 480 with blocks of 16 gives 30 rows; a block size of 0 gives 0, for which
    // Progress answers -1.
    runningRows_ = job.blockSize > 0 ? job.height / job.blockSize : 0;
    // Cleared under the same lock that sets running_, so a stop meant for the previous run cannot
    // end this one, and one sent from now on is kept.
    watch_.stop = false;
    watch_.rows_done = 0;
    lock.unlock();

    std::unique_ptr<ViewerRunResult> result;
    try {
      result = runner_(engine_, job, &watch_);
    } catch (const std::bad_alloc&) {
      result = FailedRun(job.id, "the run failed: not enough memory");
    } catch (const std::exception& failure) {
      result = FailedRun(job.id, std::string("the run failed: ") + failure.what());
    }

    lock.lock();
    // A request that came meanwhile makes this result stale.
    const bool shown = result && !pending_ && !stopping_ && !watch_.stop;
    if (shown) result_ = std::move(result);
    lock.unlock();
    // Told before the worker counts as idle, so that whoever waited for
    // that finds the call made.
    if (shown) finished_();
    // Frees a stale result outside the lock. running_ is still true up to here, so a callback that
    // called WaitUntilIdle would wait for itself.
    result.reset();
    lock.lock();
    running_ = false;
    // If a job arrived meanwhile the worker is not idle, and the next turn of the loop takes it
    // without waiting.
    if (IdleLocked()) idle_.notify_all();
  }
}
