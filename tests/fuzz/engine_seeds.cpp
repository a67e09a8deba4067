// The seeds of fuzz_engine: one small input per kind of case the engine
// meets (block sizes from 1 to larger than the image, no range and ranges
// past the image, both directions, skipping thresholds, flat, periodic and
// shifted images, centres off the image up to the extremes, one-row images).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/engine_input.h"
#include "fuzz/fuzz_seeds.h"
#include "support/oracle.h"

namespace {

enum class Content { kNone, kShifted, kRandom, kFlat, kPeriodic };

struct Seed {
  const char* name;
  EngineHeader header;
  Content content;
  int32_t dx, dy;  // shift of image 2 against image 1 for kShifted
};

void make_images(const Seed& seed, GreyImage& image1, GreyImage& image2) {
  const int32_t w = seed.header.width;
  const int32_t h = seed.header.height;
  switch (seed.content) {
    case Content::kNone:
      return;
    case Content::kShifted:
      image1 = textured_image(w, h, 11);
      image2 = shifted_image(image1, seed.dx, seed.dy);
      return;
    case Content::kRandom:
      image1 = random_image(w, h, 12);
      image2 = random_image(w, h, 13);
      return;
    case Content::kFlat:
      image1 = constant_image(w, h, 90);
      image2 = constant_image(w, h, 90);
      return;
    case Content::kPeriodic:
      image1 = periodic_image(w, h, 5);
      image2 = shifted_image(image1, 2, 0);
      return;
  }
}

}  // namespace

std::vector<SeedInput> engine_seeds() {
  // name, {W, H, block exponent, range, direction, threshold, centre x, centre y,
  //        level choice, clear plot, precision choice}, content, shift
  const Seed seeds[] = {
      {"header_only", {1, 1, 0, 0, 1, 0, 0, 0, 0, false}, Content::kNone, 0, 0},
      {"block1_shift", {16, 16, 0, 3, 1, 0, 8, 8, 0, true}, Content::kShifted, 1, 2},
      {"block2_periodic", {40, 40, 1, 12, 2, 0, 20, 20, 2, false}, Content::kPeriodic, 0, 0},
      {"block4_shift_direction2", {32, 24, 2, 6, 2, 0, 3, 30, 1, true}, Content::kShifted, -2, 1},
      {"block8_threshold", {64, 48, 3, 8, 1, 40, 60, 10, 2, false}, Content::kShifted, 3, -2},
      {"block16_flat", {48, 48, 4, 16, 1, 0, 24, 24, 1, true}, Content::kFlat, 0, 0},
      {"block_equals_image", {16, 16, 4, 200, 2, 0, 8, 8, 0, false}, Content::kShifted, 2, 2},
      {"block_larger_than_image", {20, 12, 5, 4, 1, 0, 5, 5, 0, true}, Content::kRandom, 0, 0},
      {"block256_small_image", {9, 7, 8, 0, 2, 0, 0, 0, 0, false}, Content::kRandom, 0, 0},
      {"wide_range_small_image", {24, 24, 3, 200, 1, 0, 12, 12, 1, true}, Content::kRandom, 0, 0},
      {"hierarchical_deep", {64, 64, 2, 10, 1, 0, 40, 20, 3, false}, Content::kShifted, 4, 4},
      {"centre_off_image", {32, 32, 3, 5, 2, 0, -500, 3000, 1, false}, Content::kShifted, -1, 3},
      {"centre_lowest_highest", {40, 24, 3, 6, 2, 0, INT32_MIN, INT32_MAX, 1, false},
       Content::kShifted, 2, 1},
      {"centre_highest_lowest", {24, 40, 2, 3, 1, 0, INT32_MAX, INT32_MIN, 2, true},
       Content::kShifted, -1, -2},
      {"one_row", {128, 1, 0, 200, 1, 0, 64, 0, 0, true}, Content::kRandom, 0, 0},
      {"odd_sizes_threshold", {37, 29, 3, 7, 2, 200, 18, 14, 1, true}, Content::kRandom, 0, 0},
      {"block64_largest", {128, 128, 6, 20, 1, 0, 100, 100, 1, false}, Content::kNone, 0, 0},
      {"quarter_shift", {40, 32, 3, 4, 2, 0, 20, 16, 1, false, 2}, Content::kShifted, 2, -1},
      {"half_odd_sizes", {29, 23, 2, 3, 1, 0, 5, 5, 0, true, 1}, Content::kRandom, 0, 0},
      {"quarter_flat_ties", {24, 20, 2, 3, 2, 0, 0, 40, 0, false, 3}, Content::kFlat, 0, 0},
      {"quarter_range_past_image", {12, 10, 3, 30, 1, 0, 6, 6, 0, false, 2}, Content::kRandom, 0,
       0},
      {"ssd_half_shift", {32, 24, 2, 3, 2, 0, 16, 12, 1, false, 1, 1}, Content::kShifted, 1, -1},
      {"satd_quarter_random", {24, 20, 3, 2, 1, 0, 3, 30, 0, true, 2, 2}, Content::kRandom, 0, 0},
      {"satd_full_periodic", {30, 26, 2, 4, 2, 0, 10, 10, 1, false, 0, 2}, Content::kPeriodic, 0,
       0},
  };
  std::vector<SeedInput> inputs;
  for (const Seed& seed : seeds) {
    GreyImage image1;
    GreyImage image2;
    make_images(seed, image1, image2);
    inputs.push_back({seed.name, encode_engine_case(seed.header, image1, image2)});
  }
  return inputs;
}
