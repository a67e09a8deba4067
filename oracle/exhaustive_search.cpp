/*
 * Finds block displacements by scoring every position of the window with SAD, with no shortcuts.
 * exhaustive_motion_field walks the block grid, picks which image supplies the blocks and which is
 * searched, and calls exhaustive_search around each block's own position. Both images must have
 * the same size, since the bounds of one are used for the other.
 */
#include "oracle/exhaustive_search.h"

#include <algorithm>
#include <cstdlib>

int64_t block_sad(const GreyImage& reference, const GreyImage& candidate, int32_t block,
                  int32_t row, int32_t column, int32_t y, int32_t x) {
  int64_t sum = 0;
  for (int32_t m = 0; m < block; ++m) {
    const uint8_t* r = &reference.pixels[static_cast<size_t>(row + m) * reference.width + column];
    const uint8_t* c = &candidate.pixels[static_cast<size_t>(y + m) * candidate.width + x];
    for (int32_t n = 0; n < block; ++n) sum += std::abs(r[n] - c[n]);
  }
  return sum;
}

void exhaustive_search(const GreyImage& reference, const GreyImage& candidate, int32_t block,
                       int32_t range, int32_t row, int32_t column, int32_t centre_row,
                       int32_t centre_column, int32_t& found_row, int32_t& found_column) {
  // The sums are 64-bit so that a huge range cannot overflow. With width 64, block 16, range 7 and
  // centre column 60 the columns would run from 53 to 48: the window is empty and the co-located
  // block stands.
  const int64_t first_row = std::max<int64_t>(0, static_cast<int64_t>(centre_row) - range);
  const int64_t last_row =
      std::min<int64_t>(reference.height - block, static_cast<int64_t>(centre_row) + range);
  const int64_t first_column = std::max<int64_t>(0, static_cast<int64_t>(centre_column) - range);
  const int64_t last_column =
      std::min<int64_t>(reference.width - block, static_cast<int64_t>(centre_column) + range);

  found_row = row;
  found_column = column;
  // The co-located block is scored even when the window leaves it out, so it has to lie inside the
  // image.
  int64_t best = block_sad(reference, candidate, block, row, column, row, column);
  for (int64_t y = first_row; y <= last_row; ++y)
    for (int64_t x = first_column; x <= last_column; ++x) {
      const int64_t error = block_sad(reference, candidate, block, row, column,
                                      static_cast<int32_t>(y), static_cast<int32_t>(x));
      if (error < best) {
        best = error;
        found_row = static_cast<int32_t>(y);
        found_column = static_cast<int32_t>(x);
      }
    }
}

std::vector<Displacement> exhaustive_motion_field(
    const GreyImage& image1, const GreyImage& image2, int32_t block, int32_t range,
    int32_t direction, const std::function<void(int32_t rows_done, int32_t rows)>& progress) {
  const GreyImage& reference = direction == 1 ? image1 : image2;
  const GreyImage& candidate = direction == 1 ? image2 : image1;
  std::vector<Displacement> field;
  const int32_t rows = block > 0 ? image1.height / block : 0;
  for (int32_t y = 0; y + block <= image1.height; y += block) {
    for (int32_t x = 0; x + block <= image1.width; x += block) {
      int32_t found_row = y;
      int32_t found_column = x;
      // Any other direction leaves the block at its own place, a zero displacement.
      if (direction == 1 || direction == 2)
        exhaustive_search(reference, candidate, block, range, y, x, y, x, found_row,
                          found_column);
      field.push_back({found_column - x, found_row - y});
    }
    // Height 50 and block 16 give 3 rows, reported as 1, 2, 3; the 2 leftover lines belong to no
    // block.
    if (progress) progress(y / block + 1, rows);
  }
  return field;
}
