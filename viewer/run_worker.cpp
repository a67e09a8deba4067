#include "viewer/run_worker.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "pipeline/pipeline.h"

namespace {

std::unique_ptr<ViewerRunResult> FailedRun(uint64_t id, const std::string& reason) {
  auto result = std::make_unique<ViewerRunResult>();
  result->id = id;
  result->failure = reason;
  return result;
}

}  // namespace

std::unique_ptr<ViewerRunResult> RunViewerJob(quenby::MotionEngine& engine,
                                              const ViewerRunJob& job,
                                              quenby::SearchWatch* watch) {
  auto result = std::make_unique<ViewerRunResult>();
  result->id = job.id;
  const size_t planeBytes = PlaneByteCount(job.width, job.height);
  const size_t rgbBytes = RgbByteCount(job.width, job.height);
  result->grey1.reset(new unsigned char[planeBytes]);
  result->grey2.reset(new unsigned char[planeBytes]);
  result->prediction.reset(new unsigned char[rgbBytes]());
  result->error.reset(new unsigned char[rgbBytes]());
  PipelineBuffers buffers;
  buffers.width = job.width;
  buffers.height = job.height;
  buffers.rgb1 = job.rgb1.get();
  buffers.rgb2 = job.rgb2.get();
  buffers.grey1 = result->grey1.get();
  buffers.grey2 = result->grey2.get();
  buffers.prediction = result->prediction.get();
  buffers.error = result->error.get();

  RunParameters parameters;
  parameters.blockSize = job.blockSize;
  parameters.searchRange = job.searchRange;
  parameters.method = job.method;
  RunRequests requests;
  // What an export of the shown result writes: it never runs the search again.
  requests.countWork = true;
  requests.plotVectors = true;
  requests.watch = watch;
  // The span the window has always timed: the run and its field.
  const auto start = std::chrono::steady_clock::now();
  FrameRun run;
  RunAgainstExact(engine, buffers, parameters, requests, &run, &result->methodCheck);
  if (run.stopped) return nullptr;
  if (!run.failure.empty()) return FailedRun(job.id, run.failure);
  result->vectors = VectorsOfRun(run, job.blockSize);
  const auto end = std::chrono::steady_clock::now();
  // The exact search run beside a heuristic is not the heuristic's time.
  result->milliseconds = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
      end - start - result->methodCheck.ExactRunSpan()).count());
  if (job.countWork) result->blockWork = run.blockWork;
  result->psnr = PredictionPsnr(job.rgb2.get(), result->prediction.get(), job.width, job.height);
  result->record = std::make_shared<const RunRecord>(
      RecordOfRun(buffers, parameters, run, job.source1, job.source2, true));
  return result;
}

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
    const ViewerRunJob job = std::move(*pending_);
    pending_.reset();
    running_ = true;
    runningId_ = job.id;
    runningRows_ = job.blockSize > 0 ? job.height / job.blockSize : 0;
    watch_.stop = false;
    watch_.rows_done = 0;
    lock.unlock();

    std::unique_ptr<ViewerRunResult> result;
    try {
      result = runner_(engine_, job, &watch_);
    } catch (const std::bad_alloc&) {
      result = FailedRun(job.id, "not enough memory for the run");
    } catch (const std::exception& failure) {
      result = FailedRun(job.id, failure.what());
    }

    lock.lock();
    // A request that came meanwhile makes this result stale.
    const bool shown = result && !pending_ && !stopping_ && !watch_.stop;
    if (shown) result_ = std::move(result);
    lock.unlock();
    // Told before the worker counts as idle, so that whoever waited for
    // that finds the call made.
    if (shown) finished_();
    result.reset();
    lock.lock();
    running_ = false;
    if (IdleLocked()) idle_.notify_all();
  }
}
