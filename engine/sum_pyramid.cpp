// Block sum pyramid: at every pixel position, the sums of the 2^k x 2^k squares
// whose top-left pixel is there, for k = 0..top_level.
#include <cstddef>

#include "engine/engine.h"

namespace {

void copy_image_to_level0(const unsigned char* image, int32_t** level0) {
  for (int32_t y = 0; y < image_height; ++y) {
    const unsigned char* source = image + static_cast<size_t>(y) * image_width;
    int32_t* row = level0[y];
    for (int32_t x = 0; x < image_width; ++x) row[x] = source[x];
  }
}

// Level k + 1 from level k: each square is the sum of its four quarter squares.
void build_next_level(int32_t** below, int32_t** level, int32_t step) {
  const int32_t last_row = image_height - 2 * step;
  const int32_t last_column = image_width - 2 * step;
  for (int32_t y = 0; y <= last_row; ++y) {
    const int32_t* top = below[y];
    const int32_t* bottom = below[y + step];
    int32_t* out = level[y];
    for (int32_t x = 0; x <= last_column; ++x)
      out[x] = top[x] + top[x + step] + bottom[x] + bottom[x + step];
  }
}

}  // namespace

void build_sum_pyramid(const unsigned char* image, SumPyramid pyramid) {
  copy_image_to_level0(image, pyramid[0]);
  for (int32_t k = 0; k < top_level; ++k)
    build_next_level(pyramid[k], pyramid[k + 1], level_step[k]);
}
