#include "pipeline/clip_pairs.h"

std::string ClipPairs::Open(const std::string& path, const ClipOptions& options) {
  path_ = path;
  heldIndex_ = heldFirstIndex_ = -1;
  const MediaFailure failure = reader_.Open(path, options, admission_.Check());
  return failure == MediaFailure::kNone ? std::string() : MediaFailureReason(failure, admission_);
}

std::string ClipPairs::ReadPair(int k, RgbFrame& first, RgbFrame& second) {
  // A step forward has its first frame, a step back its second, from the
  // pair read last.
  const auto take = [this](int j, RgbFrame& frame) {
    if (j == heldIndex_) {
      frame = held_;
      return MediaFailure::kNone;
    }
    if (j == heldFirstIndex_) {
      frame = heldFirst_;
      return MediaFailure::kNone;
    }
    return reader_.ReadFrame(j, frame);
  };
  MediaFailure failure = take(k, first);
  if (failure == MediaFailure::kNone) failure = take(k + 1, second);
  if (failure != MediaFailure::kNone) {
    heldIndex_ = heldFirstIndex_ = -1;
    return MediaFailureReason(failure, admission_);
  }
  held_ = second;
  heldIndex_ = k + 1;
  heldFirst_ = first;
  heldFirstIndex_ = k;
  return std::string();
}
