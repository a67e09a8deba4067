// How fuzz_engine reads its input bytes, and how its seed generator writes
// them: one layout, kept in one place.
//
//   byte 0      width - 1 (modulo 128)          byte 1     height - 1 (modulo 128)
//   byte 2      block size exponent (modulo 9: blocks 1 to 256, so some exceed the image)
//   byte 3      search range (modulo 201)
//   byte 4      direction: bit 0 clear = 1, set = 2
//   byte 5      deviation threshold (0 = no skipping)
//   bytes 6-13  single-block centre x, y: little-endian int32, so anywhere off
//               the image too, up to the extremes of the type
//   byte 14     hierarchical levels (modulo the count the block size allows)
//   byte 15     bit 0: clear the plane before plotting; bits 1-2: the
//               precision of the fractional checks (0: full, 1: half, 2 and
//               3: quarter); bits 3-4: their cost (0 and 3: SAD, 1: SSD,
//               2: SATD, SAD for blocks below 4 x 4). Full precision with
//               SAD makes no such check.
//   byte 16...  pixels of image 1, then of image 2, repeated cyclically to fill
//               both images (all zero when absent)
// Missing header bytes read as zero.
#ifndef QUENBY_TESTS_FUZZ_ENGINE_INPUT_H
#define QUENBY_TESTS_FUZZ_ENGINE_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/oracle.h"

constexpr size_t kEngineHeaderSize = 16;
constexpr int32_t kMaxEngineSide = 128;
constexpr int32_t kMaxBlockExponent = 8;
constexpr int32_t kMaxSearchRange = 200;

struct EngineCase {
  int32_t width = 1;
  int32_t height = 1;
  int32_t block = 1;
  int32_t range = 0;  // already lowered to the search work budget
  int32_t direction = 1;
  float threshold = 0.0f;
  int32_t centre_x = 0;
  int32_t centre_y = 0;
  int32_t levels = -1;  // hierarchical levels to use; -1 when no level holds a block
  bool clear_plot = false;
  int32_t precision = 1;         // steps per pixel of the fractional checks
  int32_t cost = 0;              // their cost: 0 SAD, 1 SSD, 2 SATD
  int32_t fractional_range = 0;  // the range lowered to their larger work
  GreyImage image1;
  GreyImage image2;
};

EngineCase decode_engine_case(const uint8_t* data, size_t size);

// The fields of the header as they are to be stored; the encoder writes what
// it is given, and decoding applies the modulos and the work budget.
struct EngineHeader {
  int32_t width, height, block_exponent, range, direction, threshold;
  int32_t centre_x, centre_y, level_choice;
  bool clear_plot;
  int32_t precision_choice = 0;
  int32_t cost_choice = 0;
};

std::vector<uint8_t> encode_engine_case(const EngineHeader& header, const GreyImage& image1,
                                        const GreyImage& image2);

#endif  // QUENBY_TESTS_FUZZ_ENGINE_INPUT_H
