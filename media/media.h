// Reading images and clips into packed RGB, through FFmpeg's libraries and
// without any window system, so that the viewer and quenby-batch see the same
// bytes for the same file. A file is recognised by its content, never by its
// name, except raw .yuv clips, which have no header to recognise.
#ifndef QUENBY_MEDIA_MEDIA_H
#define QUENBY_MEDIA_MEDIA_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/rgb_image.h"

class MediaDecoder;
class DecodedFrames;
struct AVFrame;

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
  kDamaged,         // the decoder or the container reader found an error (see MediaFailureDetail)
  kLinkLoop,        // a loop of symbolic links
  kUnsupportedSize, // a raw .yuv frame size FFmpeg cannot handle (see MediaFailureDetail)
  kNoMemory,        // the system refused the memory the decoder asked for
  kNotRegularFile,  // a pipe, a device or a socket, which a read could wait on for ever
};

// A short lower-case reason, such as "no such file".
const char* MediaFailureText(MediaFailure failure);

// What the decoder or the reader said about the last kDamaged or
// kUnsupportedSize failure returned on this thread (as errno does for
// system calls), such as "IEND without all image"; empty after any other
// outcome.
const std::string& MediaFailureDetail();

// MediaFailureText(failure), followed for kDamaged and kUnsupportedSize by
// ": " and MediaFailureDetail() when there is one.
std::string MediaFailureWithDetail(MediaFailure failure);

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
  // Go on past frames that do not decode and past missing frames, which
  // ClipReader::Gaps() then lists, rather than refuse the clip.
  bool lenient = false;
  // Decode every frame at Open, so that damage anywhere and every change of
  // frame size are known before a frame is read. Otherwise a container
  // whose packets carry their times (.mp4, .mkv, .nut) is counted from its
  // packets alone, and a frame that does not decode is refused when it is
  // read. Lenient reading always decodes at Open: a frame that does not
  // decode is left out of the numbering.
  bool decodeAtOpen = false;
  // When set and true, decoding stops: the read under way fails at its next
  // packet. For a reader whose owner no longer wants what it reads.
  const std::atomic<bool>* cancel = nullptr;
  // Bytes of decoded pictures the reader keeps on the way to an earlier or
  // far frame (see ClipReader); 0 keeps none.
  int64_t keptPictureBytes = kKeptPictureBytes;
  static constexpr int64_t kKeptPictureBytes = int64_t{160} << 20;
};

// Frames missing from a clip read leniently: after decoded frame
// `afterFrame`, `missingFrames` frames (0 when the count is not known, as
// for a clip that ends early), and why.
struct ClipGap {
  int afterFrame = 0;
  int64_t missingFrames = 0;
  std::string reason;
};

// The size of a clip's frames from frame `frame` on.
struct ClipFrameSize {
  int frame = 0;
  int width = 0;
  int height = 0;
};

// True for a path FFmpeg cannot recognise by content: a raw .yuv clip.
bool IsRawYuvPath(const std::string& path);

// The extensions (lower case, without the dot) of the image files the
// decoder reads, for file dialogs: those of the picture formats this FFmpeg
// has a reader for. The decoder itself goes by a file's content.
const std::vector<std::string>& ImageFileExtensions();

// A clip as numbered frames: .y4m, .mp4, .mkv, ... or raw .yuv. The next
// frame is decoded on from the last; an earlier or far later one is reached
// by seeking to the key frame before it, where the container allows, and
// otherwise by decoding from the start. The last frames decoded on the way
// to an earlier or far frame (up to ClipOptions::keptPictureBytes of them,
// 160 MB unless the options say less) are kept, so that
// stepping back through them decodes nothing. Either way frame k is
// the same picture.
class ClipReader {
 public:
  ClipReader();
  ~ClipReader();
  ClipReader(const ClipReader&) = delete;
  ClipReader& operator=(const ClipReader&) = delete;

  // Opens the clip and counts its frames: from the packets where
  // ClipOptions::decodeAtOpen allows, else by one pass of decoding, or from
  // the file length for raw clips. `admit` is asked for every frame size.
  // Any error the reader reports, a frame missing from the timestamps, a
  // .y4m frame of the wrong length, or (when decoded) any error the decoder
  // reports refuses the clip as kDamaged, unless the options are lenient.
  MediaFailure Open(const std::string& path, const ClipOptions& options, const SizeCheck& admit);
  int FrameCount() const { return frameCount_; }
  // Bytes of the decoded pictures kept now, never more than the options'
  // keptPictureBytes; for tests and benchmarks.
  int64_t KeptPictureBytes() const;
  // Frames a second, as the container declares it; 0 when it does not.
  double FrameRate() const { return frameRate_; }
  // Where frames are missing (lenient options only), in frame order.
  const std::vector<ClipGap>& Gaps() const { return gaps_; }
  // Frame 0's size, then every frame whose size differs from the one before
  // (when counted from packets, the size the container declares; a frame
  // of another size is refused as damaged when read).
  const std::vector<ClipFrameSize>& FrameSizes() const { return sizes_; }
  // Frame k (from 0) as packed RGB.
  MediaFailure ReadFrame(int k, RgbFrame& frame);

 private:
  MediaFailure Restart();
  MediaFailure OpenAndCount();
  MediaFailure CountDecodedFrames();
  MediaFailure CountPackets(bool& counted);
  MediaFailure DecodeOnTo(int k, const AVFrame*& picture);
  bool SeekAndDecodeTo(int k);
  MediaFailure CheckFrame(int k, const AVFrame* picture);
  void KeepDecodedFrame(int64_t timestamp);

  std::string path_;
  ClipOptions options_;
  SizeCheck admit_;
  std::unique_ptr<MediaDecoder> decoder_;
  // The last frames decoded after a seek on the way to others.
  std::unique_ptr<DecodedFrames> recent_;
  int frameCount_ = 0;
  double frameRate_ = 0.0;
  int nextFrame_ = 0;
  std::string detail_;  // MediaFailureDetail() of the failure being returned
  std::vector<ClipGap> gaps_;
  std::vector<ClipFrameSize> sizes_;
  // Frame k's timestamp, when every frame's is known and seeking may use it.
  std::vector<int64_t> frameTimes_;
  bool countedFromPackets_ = false;
  // Whether the decoder has decoded every frame before nextFrame_, rather
  // than seeked to a key frame.
  bool fromStart_ = true;
};

// For programs, at start: FFmpeg's libraries print nothing of their own.
// Their log level belongs to the whole process, so the decoder never sets it
// itself: a program that embeds it (a Python interpreter) keeps its own, and
// hears every line but those of the decoder's own decodes, whose first error
// line goes into the failure's detail (MediaFailureDetail).
void QuietMediaLibraries();

#endif  // QUENBY_MEDIA_MEDIA_H
