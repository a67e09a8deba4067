// The viewer's decoding of image files and clip pairs on a thread of its
// own, so that the window keeps answering while a large picture decodes.
// Requests are decoded in the order they come; a new one drops those still
// waiting whose images it replaces anyway. A decode in flight cannot be
// stopped part-way: its outcome still comes, and the owner, which knows the
// latest request for each image, judges whether it is stale. Window-free:
// the owner hears of an outcome through a callback on the worker's thread
// and takes the outcomes on its own.
#ifndef QUENBY_VIEWER_DECODE_WORKER_H
#define QUENBY_VIEWER_DECODE_WORKER_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/media.h"

class ClipPairs;

// The images a request replaces, as bits.
enum : unsigned { kDecodeImage1 = 1u, kDecodeImage2 = 2u, kDecodeBoth = 3u };

// What one request gave: image 1 and image 2 where `slots` says, or why
// they could not be read.
struct DecodeOutcome {
  uint64_t id = 0;
  unsigned slots = 0;
  std::string problem;  // empty when decoded
  RgbFrame image1, image2;
  // A clip's pair: the clip and the pair's number; none for image files.
  std::shared_ptr<ClipPairs> clip;
  int pair = -1;
  // Image 2's prediction and error before its run: zero bytes of its size.
  // Made on the worker, as the first touch of that much fresh memory would
  // hold the window's thread for seconds with a large picture.
  std::unique_ptr<unsigned char[]> blankPrediction, blankError;
};

// The outcome's blank prediction and error, when it holds a decoded image 2.
void MakeBlankResults(DecodeOutcome& outcome);

struct DecodeRequest {
  uint64_t id = 0;
  unsigned slots = 0;
  // Fills the outcome (given its id and slots) on the worker's thread;
  // MakeBlankResults follows.
  std::function<void(DecodeOutcome&)> decode;
};

// One image file through the decoder quenby-batch uses, refused from its
// declared size when a run with this block size would not fit in memory.
// Returns an empty string, or why the file cannot be opened.
std::string DecodePictureFile(const std::string& path, int blockSize, RgbFrame& picture);

class DecodeWorker {
 public:
  // `finished` is called on the worker's thread after each outcome joins
  // those TakeOutcomes() gives; it must not block.
  explicit DecodeWorker(std::function<void()> finished);
  // Drops the requests waiting and waits for the one in flight.
  ~DecodeWorker();
  DecodeWorker(const DecodeWorker&) = delete;
  DecodeWorker& operator=(const DecodeWorker&) = delete;

  // Queues the request after the waiting ones, less those it replaces.
  void Submit(DecodeRequest request);
  // The outcomes not yet taken, in the order of their requests.
  std::vector<DecodeOutcome> TakeOutcomes();
  // No request waits or decodes, and every outcome has been taken.
  bool Idle() const;
  // The request being decoded now, or 0.
  uint64_t DecodingId() const;
  // Blocks until no request waits or decodes.
  void WaitUntilIdle();
  // The same for at most `milliseconds`; true when no request is left.
  bool WaitUntilIdleFor(int milliseconds);

 private:
  void Loop();
  bool DoneLocked() const { return waiting_.empty() && !decoding_; }

  std::function<void()> finished_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<DecodeRequest> waiting_;
  std::vector<DecodeOutcome> outcomes_;
  bool decoding_ = false;
  uint64_t decodingId_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

#endif  // QUENBY_VIEWER_DECODE_WORKER_H
