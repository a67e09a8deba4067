// Reading images and clips into packed RGB, through FFmpeg's libraries and
// without any window system, so that the viewer and quenby-batch see the same
// bytes for the same file. A file is recognised by its content, never by its
// name, except raw .yuv clips, which have no header to recognise.
#ifndef QUENBY_PIPELINE_MEDIA_H
#define QUENBY_PIPELINE_MEDIA_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/rgb_image.h"

class MediaDecoder;

// A decoded frame is an RgbImage like any other picture.
using RgbFrame = RgbImage;

enum class MediaFailure {
  kNone,
  kMissing,         // no such file
  kPermission,      // the file exists but may not be read
  kNotDecodable,    // not an image or clip the decoders know, or damaged
  kTooLarge,        // its declared size needs more memory than there is to spare
  kNeedsSize,       // a raw .yuv clip without its frame size
  kPartialFrame,    // a raw .yuv clip whose length is not a whole number of frames
  kNoSuchFrame,     // a frame number past the clip's end
};

// A short lower-case reason, such as "no such file".
const char* MediaFailureText(MediaFailure failure);

// Asked with the size a file declares before any of its pixels are decoded;
// false refuses the file as kTooLarge.
using SizeCheck = std::function<bool(int width, int height)>;

// Decodes the picture of an image file (the first frame, for a file holding
// several) into packed RGB.
MediaFailure DecodeImageFile(const std::string& path, const SizeCheck& admit, RgbFrame& image);

// The same for the bytes of an image file held in memory: what a file with
// this content gives. Failures that only a path can have are never reported.
MediaFailure DecodeImageBytes(const unsigned char* bytes, size_t size, const SizeCheck& admit,
                              RgbFrame& image);

// Raw 8-bit 4:2:0 clips carry no size; everything else says its own.
struct ClipOptions {
  int rawWidth = 0;
  int rawHeight = 0;
};

// True for a path FFmpeg cannot recognise by content: a raw .yuv clip.
bool IsRawYuvPath(const std::string& path);

// A clip as numbered frames: .y4m, .mp4, .mkv, ... or raw .yuv. Frames are
// decoded in order; asking for an earlier frame than the last starts over.
class ClipReader {
 public:
  ClipReader();
  ~ClipReader();
  ClipReader(const ClipReader&) = delete;
  ClipReader& operator=(const ClipReader&) = delete;

  // Opens the clip and counts its frames (one pass of decoding, or the file
  // length for raw clips). `admit` is asked for every frame size.
  MediaFailure Open(const std::string& path, const ClipOptions& options, const SizeCheck& admit);
  int FrameCount() const { return frameCount_; }
  // Frame k (from 0) as packed RGB.
  MediaFailure ReadFrame(int k, RgbFrame& frame);

 private:
  MediaFailure Restart();
  MediaFailure OpenAndCount();

  std::string path_;
  ClipOptions options_;
  SizeCheck admit_;
  std::unique_ptr<MediaDecoder> decoder_;
  int frameCount_ = 0;
  int nextFrame_ = 0;
};

#endif  // QUENBY_PIPELINE_MEDIA_H
