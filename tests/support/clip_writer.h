// Clips written at test time: a lossless FFV1 clip in Matroska through
// FFmpeg's libraries, and raw 4:2:0 files.
#ifndef QUENBY_TESTS_SUPPORT_CLIP_WRITER_H
#define QUENBY_TESTS_SUPPORT_CLIP_WRITER_H

#include <string>
#include <vector>

#include "tools/png_io.h"

// Every frame (all of one size) losslessly, as FFV1 in an .mkv file.
bool WriteLosslessClip(const std::string& path, const std::vector<RgbImage>& frames);

#endif  // QUENBY_TESTS_SUPPORT_CLIP_WRITER_H
