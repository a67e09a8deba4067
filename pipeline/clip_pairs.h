// A clip seen two frames at a time: pair k is frames k and k + 1, image 1
// and image 2 of a run. Window-free.
#ifndef QUENBY_PIPELINE_CLIP_PAIRS_H
#define QUENBY_PIPELINE_CLIP_PAIRS_H

#include <memory>
#include <string>

#include "media/media.h"
#include "pipeline/memory_rule.h"

class FramesBehind;

class ClipPairs {
 public:
  // The memory rule judges every frame size for runs with this block size.
  explicit ClipPairs(int blockSize);
  ~ClipPairs();
  ClipPairs(const ClipPairs&) = delete;
  ClipPairs& operator=(const ClipPairs&) = delete;

  // Opens the clip and counts its frames. Returns an empty string, or why
  // the clip cannot be read.
  std::string Open(const std::string& path, const ClipOptions& options);
  void SetBlockSize(int blockSize);

  const std::string& Path() const { return path_; }
  int FrameCount() const { return reader_.FrameCount(); }
  int PairCount() const { return FrameCount() > 1 ? FrameCount() - 1 : 0; }
  // Frames a second as the clip declares it; 0 when it does not.
  double FrameRate() const { return reader_.FrameRate(); }

  // Frames k and k + 1. Returns an empty string, or why they cannot be
  // read. The pair read last is kept, so a step forward decodes one frame,
  // and a step back only frame k: by seeking to the key frame before it
  // where the container allows (see ClipReader). After a step back, the
  // frames before the pair are decoded ahead on a thread of their own, so
  // that the next steps back find them ready.
  std::string ReadPair(int k, RgbFrame& first, RgbFrame& second);

  // How many of the frames just before pair k are decoded ahead and ready;
  // for tests and benchmarks.
  int FramesReadyBehind(int k) const;

  // What a clip keeps beside the pair it shows, all told: the pictures each
  // of its two readers (the pairs' and the one that decodes ahead) keeps on
  // the way back, and the frames decoded ahead.
  static constexpr int64_t kReaderKeptBytes = int64_t{64} << 20;
  static constexpr int64_t kReadyAheadBytes = int64_t{32} << 20;
  static constexpr int64_t kKeptBytes = 2 * kReaderKeptBytes + kReadyAheadBytes;
  // The memory rule's account of the above and of the two readers' decoders,
  // with which every frame size is judged.
  static RunExtras Extras();
  // What it keeps now, never more than kKeptBytes; for tests and benchmarks.
  int64_t KeptBytes() const;

 private:
  std::string path_;
  ClipOptions options_;
  int blockSize_;
  MemoryAdmission admission_;
  ClipReader reader_;
  RgbFrame held_;  // frame heldIndex_: the second of the pair read last
  int heldIndex_ = -1;
  RgbFrame heldFirst_;  // frame heldFirstIndex_: the first of the pair read last
  int heldFirstIndex_ = -1;
  std::unique_ptr<FramesBehind> behind_;  // made at the first step back
};

#endif  // QUENBY_PIPELINE_CLIP_PAIRS_H
