// How fuzz_decode and fuzz_clip read their input bytes, and how the seed
// generator writes them: one layout, kept in one place.
//
// Both inputs start with the parameters of one pipeline run:
//   byte 0      block size: 1 << (value % 9) below 243, above that one of
//               kRefusedBlockSizes, which the pipeline must refuse
//   bytes 1-2   search range: little-endian uint16 % 1034, ranges 0 to 1024
//               as they are, above that one of kRefusedRanges
//   byte 3      direction: kDirections[value % 8], 0 and 3 refused
//   byte 4      threshold: value / 4 below 252, above that one of
//               kSpecialThresholds
//   byte 5      bit 0: smooth the field, bit 1: plot it, bit 2: count the
//               search's work
// fuzz_decode then has
//   byte 6      shift of image 2 against image 1: low four bits dx + 8, high
//               four bits dy + 8 (image 2 is image 1 rolled round by it)
//   byte 7...   the image file
// and fuzz_clip
//   bytes 6-9   width and height of the raw .yuv reading: little-endian uint16
//   byte 10...  the clip, read once as a .y4m file and once as a raw .yuv file
// Missing header bytes read as zero.
#ifndef QUENBY_TESTS_FUZZ_RUN_INPUT_H
#define QUENBY_TESTS_FUZZ_RUN_INPUT_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "media/media.h"
#include "pipeline/pipeline.h"

constexpr size_t kRunHeaderSize = 6;
constexpr size_t kDecodeHeaderSize = kRunHeaderSize + 1;
constexpr size_t kClipHeaderSize = kRunHeaderSize + 4;

constexpr int kRefusedBlockSizes[] = {0, -8, 3, 12, 512, 1000, INT32_MIN, INT32_MAX, 96, -1, 2048,
                                      255, 257};
constexpr int kRefusedRanges[] = {-1, -4, -1024, INT32_MIN, 1025, 1030, 4096, INT32_MAX, -100};
constexpr int kDirections[] = {1, 2, 1, 2, 1, 2, 0, 3};
// Thresholds below 0, NaN and infinity; 1e30, accepted, skips every block.
constexpr float kSpecialThresholds[] = {-1.0f, std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity(), 1e30f};

// A run's parameters and extras as both targets read them.
struct RunInput {
  RunParameters parameters;
  RunRequests requests;
};

struct DecodeInput {
  RunInput run;
  int shiftX = 0;
  int shiftY = 0;
  const uint8_t* file = nullptr;
  size_t fileSize = 0;
};

struct ClipInput {
  RunInput run;
  ClipOptions raw;
  const uint8_t* clip = nullptr;
  size_t clipSize = 0;
};

DecodeInput read_decode_input(const uint8_t* data, size_t size);
ClipInput read_clip_input(const uint8_t* data, size_t size);

// The encoders write what they are given, which must be a value the layout
// can hold: a block size, range or threshold from the tables above or an
// accepted one, shifts from -8 to 7.
std::vector<uint8_t> write_decode_input(const RunInput& run, int shiftX, int shiftY,
                                        const std::string& file);
std::vector<uint8_t> write_clip_input(const RunInput& run, const ClipOptions& raw,
                                      const std::string& clip);

#endif  // QUENBY_TESTS_FUZZ_RUN_INPUT_H
