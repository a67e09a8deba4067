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

// Columns one pass of the 4 x 4 sums takes, on the stack.
constexpr int32_t kColumnRun = 1024;

// Row y of the 4 x 4 sums of a byte plane, at columns 0 .. width - 4: the
// four rows added column by column, then four columns of that.
QUENBY_WITH_AVX2_CLONE
void four_by_four_row(const uint8_t* plane, int32_t width, int32_t y, int32_t* __restrict out) {
  const uint8_t* __restrict r0 = plane + static_cast<size_t>(y) * width;
  const uint8_t* __restrict r1 = r0 + width;
  const uint8_t* __restrict r2 = r1 + width;
  const uint8_t* __restrict r3 = r2 + width;
  const int32_t last_column = width - 4;
  for (int32_t x0 = 0; x0 <= last_column; x0 += kColumnRun) {
    const int32_t n = std::min(kColumnRun, last_column + 1 - x0);
    uint16_t columns[kColumnRun + 3];
    for (int32_t i = 0; i < n + 3; ++i)
      columns[i] = static_cast<uint16_t>(r0[x0 + i] + r1[x0 + i] + r2[x0 + i] + r3[x0 + i]);
    for (int32_t i = 0; i < n; ++i)
      out[x0 + i] = columns[i] + columns[i + 1] + columns[i + 2] + columns[i + 3];
  }
}

// Row y of the sums of squares twice the side of a level's, at columns
// 0 .. last_column, as 16-bit values: four entries `step` apart.
// `top` and `bottom` are rows `step` apart.
template <typename T>
void doubled_row(const T* __restrict top, const T* __restrict bottom, int32_t step,
                 int32_t last_column, uint16_t* __restrict out) {
  for (int32_t x = 0; x <= last_column; ++x)
    out[x] = static_cast<uint16_t>(top[x] + top[x + step] + bottom[x] + bottom[x + step]);
}

QUENBY_WITH_AVX2_CLONE
void doubled_wide_row(const int32_t* top, const int32_t* bottom, int32_t step,
                      int32_t last_column, uint16_t* out) {
  doubled_row(top, bottom, step, last_column, out);
}

QUENBY_WITH_AVX2_CLONE
void doubled_narrow_row(const uint16_t* top, const uint16_t* bottom, int32_t step,
                        int32_t last_column, uint16_t* out) {
  doubled_row(top, bottom, step, last_column, out);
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

// For blocks of 8 x 8 and 16 x 16 with 16-bit sums, the search of a phase
// plane reads its 4 x 4 sums, its 16-bit quarter and whole-block sums and the
// plane itself, and nothing else: those are made straight from the plane,
// which is the pyramid's pixel plane already, without the full-size 32-bit
// levels in between.
bool MotionEngine::has_search_sums() const {
  return narrow_block_sums_ != nullptr && narrow_quarter_sums_ != nullptr &&
         (top_level == 3 || top_level == 4);
}

void MotionEngine::build_search_sums_in_parallel(SumPyramid pyramid) {
  if (pyramid == nullptr || !has_search_sums()) return;
  const uint8_t* plane = pixel_plane_of(pyramid);
  const int32_t width = image_width;
  int32_t** fours = pyramid[2];
  auto four_rows = [&](int32_t first_row, int32_t end_row) {
    for (int32_t y = first_row; y < end_row; ++y) four_by_four_row(plane, width, y, fours[y]);
  };
  for_row_runs_in_parallel(*this, image_height - 3, kBuildRowRun, four_rows);

  const int32_t quarter_side = level_step[top_level - 1];
  uint16_t* const quarters = narrow_quarter_sums_;
  const size_t spacing = static_cast<size_t>(plane_row_spacing_);
  auto quarter_rows = [&](int32_t first_row, int32_t end_row) {
    for (int32_t y = first_row; y < end_row; ++y) {
      uint16_t* out = quarters + static_cast<size_t>(y) * spacing;
      if (quarter_side == 4) {
        const int32_t* sums = fours[y];
        for (int32_t x = 0; x <= width - 4; ++x) out[x] = static_cast<uint16_t>(sums[x]);
      } else {
        doubled_wide_row(fours[y], fours[y + 4], 4, width - quarter_side, out);
      }
    }
  };
  for_row_runs_in_parallel(*this, image_height - quarter_side + 1, kBuildRowRun, quarter_rows);

  auto block_rows = [&](int32_t first_row, int32_t end_row) {
    for (int32_t y = first_row; y < end_row; ++y) {
      const uint16_t* top = quarters + static_cast<size_t>(y) * spacing;
      doubled_narrow_row(top, top + static_cast<size_t>(quarter_side) * spacing, quarter_side,
                         width - block_size, narrow_block_sums_ + static_cast<size_t>(y) * spacing);
    }
  };
  for_row_runs_in_parallel(*this, image_height - block_size + 1, kBuildRowRun, block_rows);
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
