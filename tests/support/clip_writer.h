// Clips and images written at test time through FFmpeg's libraries: a
// lossless FFV1 clip in Matroska, and synthetic pictures in any format and
// pixel format FFmpeg encodes.
#ifndef QUENBY_TESTS_SUPPORT_CLIP_WRITER_H
#define QUENBY_TESTS_SUPPORT_CLIP_WRITER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imagefile/png_io.h"

// Every frame (all of one size) losslessly, as FFV1 in an .mkv file.
bool WriteLosslessClip(const std::string& path, const std::vector<RgbImage>& frames);

// Synthetic pictures (a textured pattern that moves one pixel right per
// frame), encoded by `encoder` in `pixelFormat` and written by `muxer`,
// all named as FFmpeg names them, e.g. {"image2pipe", "png", "pal8"} for a
// palette PNG or {"yuv4mpegpipe", "rawvideo", "yuv420p"} for a .y4m clip.
struct SyntheticMedia {
  std::string muxer;
  std::string encoder;
  std::string pixelFormat;
  int width = 16;
  int height = 16;
  int frames = 1;
  // A frame encoded but not written, as a damaged or cut stream loses one:
  // its timestamp is missing from the file. -1 for none.
  int droppedFrame = -1;
  // A key frame every `keyFrameInterval` frames and up to `bFrames`
  // bidirectional frames between references; 0 and -1 keep the encoder's own.
  int keyFrameInterval = 0;
  int bFrames = -1;
  // Encoder options by FFmpeg's names, such as {"preset", "ultrafast"}.
  std::vector<std::pair<std::string, std::string>> encoderOptions = {};
};

// The file's bytes, or an empty string when FFmpeg cannot write it.
std::string EncodeSyntheticMedia(const SyntheticMedia& media);
// The same written to `path` (muxers such as mp4 need a file to seek in);
// false when FFmpeg cannot write it.
bool WriteSyntheticMedia(const SyntheticMedia& media, const std::string& path);

#endif  // QUENBY_TESTS_SUPPORT_CLIP_WRITER_H
