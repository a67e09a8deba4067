#include "pipeline/clip_pairs.h"

std::string ClipPairs::Open(const std::string& path, const ClipOptions& options) {
  path_ = path;
  heldIndex_ = -1;
  const MediaFailure failure = reader_.Open(path, options, admission_.Check());
  return failure == MediaFailure::kNone ? std::string() : MediaFailureReason(failure, admission_);
}

std::string ClipPairs::ReadPair(int k, RgbFrame& first, RgbFrame& second) {
  MediaFailure failure = MediaFailure::kNone;
  if (k == heldIndex_)
    first = held_;
  else
    failure = reader_.ReadFrame(k, first);
  if (failure == MediaFailure::kNone) failure = reader_.ReadFrame(k + 1, second);
  if (failure != MediaFailure::kNone) {
    heldIndex_ = -1;
    return MediaFailureReason(failure, admission_);
  }
  held_ = second;
  heldIndex_ = k + 1;
  return std::string();
}
