#include "viewer/decode_worker.h"

#include <chrono>
#include <utility>

#include "pipeline/memory_rule.h"
#include "pipeline/pipeline.h"

std::string DecodePictureFile(const std::string& path, int blockSize, RgbFrame& picture) {
  MemoryAdmission admission(blockSize);
  const MediaFailure failure = DecodeImageFile(path, admission.Check(), picture);
  return failure == MediaFailure::kNone ? std::string() : MediaFailureReason(failure, admission);
}

void MakeBlankResults(DecodeOutcome& outcome) {
  if (!outcome.problem.empty() || !(outcome.slots & kDecodeImage2)) return;
  const size_t bytes = RgbByteCount(outcome.image2.width, outcome.image2.height);
  outcome.blankPrediction.reset(new unsigned char[bytes]());
  outcome.blankError.reset(new unsigned char[bytes]());
}

DecodeWorker::DecodeWorker(std::function<void()> finished)
    : finished_(std::move(finished)), thread_([this] { Loop(); }) {}

DecodeWorker::~DecodeWorker() {
  std::deque<DecodeRequest> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(waiting_);
  }
  wake_.notify_all();
  thread_.join();
}

void DecodeWorker::Submit(DecodeRequest request) {
  std::deque<DecodeRequest> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A waiting request whose every image this one replaces would only be
    // replaced once decoded.
    const unsigned slots = request.slots;
    const auto replaced = [slots](const DecodeRequest& waiting) {
      return (waiting.slots & ~slots) == 0;
    };
    std::deque<DecodeRequest> kept;
    for (DecodeRequest& waiting : waiting_)
      (replaced(waiting) ? dropped : kept).push_back(std::move(waiting));
    kept.push_back(std::move(request));
    waiting_.swap(kept);
  }
  wake_.notify_all();
  // The dropped requests (and any clip only they held) go outside the lock.
}

std::vector<DecodeOutcome> DecodeWorker::TakeOutcomes() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DecodeOutcome> taken;
  taken.swap(outcomes_);
  return taken;
}

bool DecodeWorker::Idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return DoneLocked() && outcomes_.empty();
}

uint64_t DecodeWorker::DecodingId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return decoding_ ? decodingId_ : 0;
}

void DecodeWorker::WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return DoneLocked(); });
}

bool DecodeWorker::WaitUntilIdleFor(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return done_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                        [this] { return DoneLocked(); });
}

void DecodeWorker::Loop() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    DecodeRequest request = std::move(waiting_.front());
    waiting_.pop_front();
    decoding_ = true;
    decodingId_ = request.id;
    lock.unlock();

    DecodeOutcome outcome;
    outcome.id = request.id;
    outcome.slots = request.slots;
    request.decode(outcome);
    MakeBlankResults(outcome);
    // Whatever the request held (a clip) is let go on this thread.
    request = DecodeRequest();

    lock.lock();
    outcomes_.push_back(std::move(outcome));
    decoding_ = false;
    const bool done = DoneLocked();
    const bool stopping = stopping_;
    lock.unlock();
    // Told once the outcome waits and the worker's state says so, so that
    // an owner woken by this call finds both; an owner that is going away
    // hears nothing.
    if (done) done_.notify_all();
    if (!stopping) finished_();
  }
}
