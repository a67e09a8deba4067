// Single-block matching: one block, given by its centre, searched in the other image.
#include "engine/engine.h"
#include "engine/internal.h"

namespace {

// The rectangle whose sums a search of the block at (row, column) can read:
// the block itself, and every candidate block of its window.
PixelRect block_rect(int32_t row, int32_t column) {
  return {row, row + block_size, column, column + block_size};
}

PixelRect window_rect(int32_t row, int32_t column) {
  const SearchWindow window = clamped_window(row, column);
  return {window.first_row, window.last_row + block_size, window.first_column,
          window.last_column + block_size};
}

}  // namespace

float** match_single_block(const unsigned char* image1, const unsigned char* image2,
                           int32_t direction, int32_t centre_x, int32_t centre_y) {
  // An image narrower or lower than one block holds no block to match.
  if (!has_block_grid() || !is_valid_direction(direction)) return cleared_single_block_result();

  const int32_t x0 = clamped_block_corner(centre_x, image_width);
  const int32_t y0 = clamped_block_corner(centre_y, image_height);

  // One block needs the sums of its own square and of its search window only,
  // not of the whole frame: a click stays instant on large images.
  const unsigned char* reference_image = direction == 1 ? image1 : image2;
  const unsigned char* candidate_image = direction == 1 ? image2 : image1;
  const SearchPyramids pyramids = pyramids_for_direction(direction);
  build_sum_pyramid_region(reference_image, pyramids.reference, block_rect(y0, x0));
  build_sum_pyramid_region(candidate_image, pyramids.candidate, window_rect(y0, x0));

  int32_t found_row = -1;
  int32_t found_column = -1;
  bsp_search_window(y0, x0, clamped_window(y0, x0), found_row, found_column, pyramids,
                    search_scratch(0));

  if (found_column != -1 && found_row != -1) {
    motion_field[1][1] = static_cast<float>(found_column - x0);
    motion_field[2][1] = static_cast<float>(found_row - y0);
  }
  return motion_field;
}
