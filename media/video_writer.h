// Writing packed RGB pictures of one size as a video through FFmpeg's
// libraries: .mp4 (H.264 where this FFmpeg has an encoder for it, else
// MPEG-4 Part 2), .gif, or .mkv (FFV1, lossless). The format goes by the
// name the video is to have, and the writer may write under another name
// (a temporary one) all the same.
#ifndef QUENBY_MEDIA_VIDEO_WRITER_H
#define QUENBY_MEDIA_VIDEO_WRITER_H

#include <memory>
#include <string>

enum class VideoFormat { kNone, kMp4, kGif, kMkv };

// The format a video's file name asks for by its extension (in any case);
// kNone for any other name.
VideoFormat VideoFormatOfPath(const std::string& path);

// Why a video cannot be written under this name, or an empty string:
// "FILE: a video's name ends in .mp4, .gif or .mkv".
std::string VideoNameProblem(const std::string& path);

// The codec the writer uses for a format on this system, as FFmpeg names
// it ("h264", "mpeg4", "gif", "ffv1"); empty when it has none.
std::string VideoCodecName(VideoFormat format);

class VideoWriter {
 public:
  VideoWriter();
  // A writer that was not finished leaves its file unfinished: the caller
  // removes it.
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Starts a video of `format` in the file `path` (created or emptied), of
  // pictures width x height at frameRate a second (25 when it is not
  // positive). An empty string, or what went wrong.
  std::string Open(const std::string& path, VideoFormat format, int width, int height,
                   double frameRate);
  // One picture, packed RGB of the size given to Open.
  std::string Write(const unsigned char* rgb);
  // Encodes what the encoder holds back and ends the file.
  std::string Finish();

  int FramesWritten() const { return frames_; }
  // Of the opened video, as VideoCodecName.
  const std::string& CodecName() const { return codecName_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  int frames_ = 0;
  std::string codecName_;
};

#endif  // QUENBY_MEDIA_VIDEO_WRITER_H
