// Block sum pyramid: at every pixel position, the sums of the 2^k x 2^k squares
// whose top-left pixel is there, for k = 0..top_level.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/internal.h"

namespace quenby {
namespace {

// `width` is the row length of the image, which hierarchical matching makes
// smaller than the pyramid's row spacing.
void copy_image_to_level0(const unsigned char* image, int32_t width, int32_t** level0,
                          uint8_t* pixels, int32_t row_spacing, const PixelRect& rect) {
  for (int32_t y = rect.first_row; y < rect.end_row; ++y) {
    const unsigned char* source = image + static_cast<size_t>(y) * width;
    int32_t* row = level0[y];
    for (int32_t x = rect.first_column; x < rect.end_column; ++x) row[x] = source[x];
    if (pixels != nullptr && rect.end_column > rect.first_column)
      std::memcpy(pixels + static_cast<size_t>(y) * row_spacing + rect.first_column,
                  source + rect.first_column,
                  static_cast<size_t>(rect.end_column - rect.first_column));
  }
}

// Level k + 1 from level k: each square is the sum of its four quarter squares.
// Writes the rows from rect.first_row up to `end_row` (exclusive) that the
// rectangle defines at this level.
void build_next_level(int32_t** below, int32_t** level, int32_t step, const PixelRect& rect,
                      int32_t end_row) {
  const int32_t last_row = std::min(end_row - 1, rect.end_row - 2 * step);
  const int32_t last_column = rect.end_column - 2 * step;
  for (int32_t y = rect.first_row; y <= last_row; ++y) {
    const int32_t* top = below[y];
    const int32_t* bottom = below[y + step];
    int32_t* out = level[y];
    for (int32_t x = rect.first_column; x <= last_column; ++x)
      out[x] = top[x] + top[x + step] + bottom[x] + bottom[x + step];
  }
}

// Rows a thread takes at a time while building a level.
constexpr int32_t kBuildRowRun = 16;

// The defined entries of one level as 16-bit values.
void narrow_level(MotionEngine& engine, int32_t** level, int32_t side, uint16_t* out,
                  int32_t row_spacing) {
  const int32_t last_column = engine.image_width - side;
  auto narrow = [&](int32_t first_row, int32_t end_row) {
    for (int32_t y = first_row; y < end_row; ++y) {
      const int32_t* sums = level[y];
      uint16_t* row = out + static_cast<size_t>(y) * row_spacing;
      for (int32_t x = 0; x <= last_column; ++x) row[x] = static_cast<uint16_t>(sums[x]);
    }
  };
  for_row_runs_in_parallel(engine, engine.image_height - side + 1, kBuildRowRun, narrow);
}

}  // namespace

void MotionEngine::build_sum_pyramid_region(const unsigned char* image, SumPyramid pyramid,
                                            const PixelRect& rect, int32_t width) {
  if (!engine_initialized || pyramid == nullptr || image == nullptr) return;
  copy_image_to_level0(image, width, pyramid[0], pixel_plane_of(pyramid), plane_row_spacing_,
                       rect);
  for (int32_t k = 0; k < top_level; ++k)
    build_next_level(pyramid[k], pyramid[k + 1], level_step[k], rect, rect.end_row);
}

void MotionEngine::build_sum_pyramid_in_parallel(const unsigned char* image, SumPyramid pyramid) {
  if (!engine_initialized || pyramid == nullptr || image == nullptr) return;
  const PixelRect whole = {0, image_height, 0, image_width};
  uint8_t* pixels = pixel_plane_of(pyramid);
  // Each level reads only the level below: the threads share out its rows and
  // meet before the next one.
  auto copy = [&](int32_t first_row, int32_t end_row) {
    PixelRect rows = whole;
    rows.first_row = first_row;
    rows.end_row = end_row;
    copy_image_to_level0(image, image_width, pyramid[0], pixels, plane_row_spacing_, rows);
  };
  for_row_runs_in_parallel(*this, image_height, kBuildRowRun, copy);
  for (int32_t k = 0; k < top_level; ++k) {
    auto next = [&](int32_t first_row, int32_t end_row) {
      PixelRect rows = whole;
      rows.first_row = first_row;
      build_next_level(pyramid[k], pyramid[k + 1], level_step[k], rows, end_row);
    };
    for_row_runs_in_parallel(*this, image_height, kBuildRowRun, next);
  }
}

void MotionEngine::build_narrow_block_sums(SumPyramid pyramid) {
  if (pyramid == nullptr) return;
  if (narrow_block_sums_ != nullptr)
    narrow_level(*this, pyramid[top_level], level_step[top_level], narrow_block_sums_,
                 plane_row_spacing_);
  if (narrow_quarter_sums_ != nullptr)
    narrow_level(*this, pyramid[top_level - 1], level_step[top_level - 1], narrow_quarter_sums_,
                 plane_row_spacing_);
}

void MotionEngine::build_sum_pyramid(const unsigned char* image, SumPyramid pyramid) {
  build_sum_pyramid_region(image, pyramid, {0, image_height, 0, image_width}, image_width);
}

}  // namespace quenby
