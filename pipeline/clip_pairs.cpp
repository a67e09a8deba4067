#include "pipeline/clip_pairs.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

// The frames just before the pair shown, decoded while the pair is looked at
// or searched. Stepping back is the slow direction: a frame behind is
// reached from the key frame before it, which in a clip with long
// key-frame intervals means decoding hundreds of frames. This reader of its
// own, on a thread of its own, has them ready before the next step back.
// Whatever it cannot read is left to the clip's reader, which says why.
class FramesBehind {
 public:
  FramesBehind(std::string path, const ClipOptions& options, int blockSize)
      : path_(std::move(path)), options_(options), admission_(blockSize, ClipPairs::Extras()) {
    // Counting the packets is enough: a frame that does not decode is
    // refused when read, here and by the clip's own reader alike.
    options_.decodeAtOpen = false;
    options_.cancel = &cancel_;
    options_.keptPictureBytes = ClipPairs::kReaderKeptBytes;
    thread_ = std::thread([this] { Loop(); });
  }

  ~FramesBehind() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cancel_ = true;  // a key-frame interval under way is not waited for
    wake_.notify_all();
    thread_.join();
  }

  FramesBehind(const FramesBehind&) = delete;
  FramesBehind& operator=(const FramesBehind&) = delete;

  // Pair k is shown now (-1: none after a step forward): the few frames
  // before it are wanted, and no others.
  void Want(int k) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pair_ = k;
      for (auto it = ready_.begin(); it != ready_.end();)
        it = Wanted(it->first) ? std::next(it) : ready_.erase(it);
    }
    wake_.notify_all();
  }

  // Frame j, moved out, when it is ready.
  bool Take(int j, RgbFrame& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = ready_.find(j);
    if (found == ready_.end()) return false;
    frame = std::move(found->second);
    ready_.erase(found);
    return true;
  }

  int64_t KeptBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t bytes = reader_.KeptPictureBytes();
    for (const auto& entry : ready_) bytes += static_cast<int64_t>(entry.second.pixels.size());
    return bytes;
  }

  int ReadyBefore(int k) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const auto& entry : ready_) count += entry.first < k && entry.first >= k - Ahead();
    return count;
  }

 private:
  // Eight steps of a held Page Up give a second to decode the key-frame
  // interval before them; the reader keeps what it decodes on the way. At
  // most kAheadBytes of frames, fewer for frames of more than a million pixels.
  static constexpr int kMostAhead = 8;
  static constexpr size_t kAheadBytes = ClipPairs::kReadyAheadBytes;

  int Ahead() const {
    if (frameBytes_ == 0) return kMostAhead;
    return static_cast<int>(std::max<size_t>(1, std::min<size_t>(kMostAhead, kAheadBytes / frameBytes_)));
  }

  bool Wanted(int j) const { return pair_ >= 0 && j < pair_ && j >= pair_ - Ahead() && j >= 0; }

  // The nearest wanted frame not ready yet, nearest first: reaching it
  // decodes the ones before it on the way.
  bool NextToRead(int& j) const {
    for (j = pair_ - 1; Wanted(j); --j)
      if (ready_.count(j) == 0) return true;
    return false;
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      int j = -1;
      wake_.wait(lock, [&] { return stopping_ || (!failed_ && NextToRead(j)); });
      if (stopping_) return;
      lock.unlock();
      RgbFrame frame;
      const bool read = Read(j, frame);
      lock.lock();
      if (!read) failed_ = true;
      if (read) frameBytes_ = frame.pixels.size();
      if (read && Wanted(j)) ready_[j] = std::move(frame);
    }
  }

  // On the thread alone.
  bool Read(int j, RgbFrame& frame) {
    if (!opened_) {
      opened_ = true;
      readable_ = reader_.Open(path_, options_, admission_.Check()) == MediaFailure::kNone;
    }
    return readable_ && reader_.ReadFrame(j, frame) == MediaFailure::kNone;
  }

  const std::string path_;
  ClipOptions options_;
  MemoryAdmission admission_;
  ClipReader reader_;
  bool opened_ = false;
  bool readable_ = false;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  int pair_ = -1;
  size_t frameBytes_ = 0;  // of the frames read, once one is
  bool stopping_ = false;
  std::atomic<bool> cancel_{false};
  bool failed_ = false;  // nothing more is read ahead once a read fails
  std::map<int, RgbFrame> ready_;
  std::thread thread_;
};

ClipPairs::ClipPairs(int blockSize) : blockSize_(blockSize), admission_(blockSize, Extras()) {}

RunExtras ClipPairs::Extras() {
  RunExtras extras;
  extras.keptBytes = kKeptBytes;
  extras.openDecoders = 2;
  return extras;
}

ClipPairs::~ClipPairs() = default;

void ClipPairs::SetBlockSize(int blockSize) {
  blockSize_ = blockSize;
  admission_.SetBlockSize(blockSize);
}

std::string ClipPairs::Open(const std::string& path, const ClipOptions& options) {
  behind_.reset();
  path_ = path;
  options_ = options;
  options_.keptPictureBytes = kReaderKeptBytes;
  heldIndex_ = heldFirstIndex_ = -1;
  const MediaFailure failure = reader_.Open(path, options_, admission_.Check());
  return failure == MediaFailure::kNone ? std::string() : MediaFailureReason(failure, admission_);
}

std::string ClipPairs::ReadPair(int k, RgbFrame& first, RgbFrame& second) {
  const bool stepBack = heldFirstIndex_ >= 0 && k < heldFirstIndex_;
  // A step forward has its first frame, a step back its second, from the
  // pair read last; a step back may find its first decoded ahead.
  const auto take = [this](int j, RgbFrame& frame) {
    if (j == heldIndex_) {
      frame = held_;
      return MediaFailure::kNone;
    }
    if (j == heldFirstIndex_) {
      frame = heldFirst_;
      return MediaFailure::kNone;
    }
    if (behind_ && behind_->Take(j, frame)) return MediaFailure::kNone;
    return reader_.ReadFrame(j, frame);
  };
  MediaFailure failure = take(k, first);
  if (failure == MediaFailure::kNone) failure = take(k + 1, second);
  if (failure != MediaFailure::kNone) {
    heldIndex_ = heldFirstIndex_ = -1;
    if (behind_) behind_->Want(-1);
    return MediaFailureReason(failure, admission_);
  }
  held_ = second;
  heldIndex_ = k + 1;
  heldFirst_ = first;
  heldFirstIndex_ = k;
  if (stepBack && !behind_) behind_ = std::make_unique<FramesBehind>(path_, options_, blockSize_);
  if (behind_) behind_->Want(stepBack ? k : -1);
  return std::string();
}

int ClipPairs::FramesReadyBehind(int k) const { return behind_ ? behind_->ReadyBefore(k) : 0; }

int64_t ClipPairs::KeptBytes() const {
  return reader_.KeptPictureBytes() + (behind_ ? behind_->KeptBytes() : 0);
}
