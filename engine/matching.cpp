// Single-block matching: one block, given by its centre, searched in the other image.
#include "engine/engine.h"

namespace {

// Top-left coordinate of the block around `centre`, pulled inside [0, extent - B].
int32_t clamped_corner(int32_t centre, int32_t extent) {
  int32_t corner = centre - block_size / 2;
  if (corner < 0) corner = 0;
  if (corner > extent - block_size) corner = extent - block_size;
  return corner;
}

}  // namespace

float** match_single_block(const unsigned char* image1, const unsigned char* image2,
                           int32_t direction, int32_t centre_x, int32_t centre_y) {
  build_sum_pyramid(image1, sum_pyramid_1);
  build_sum_pyramid(image2, sum_pyramid_2);

  // An image narrower or lower than one block holds no block to match.
  const bool block_fits = image_width >= block_size && image_height >= block_size;
  if (!block_fits || (direction != 1 && direction != 2)) return motion_field;

  const int32_t x0 = clamped_corner(centre_x, image_width);
  const int32_t y0 = clamped_corner(centre_y, image_height);
  int32_t found_row = -1;
  int32_t found_column = -1;
  if (direction == 1)
    bsp_search(y0, x0, found_row, found_column, sum_pyramid_1, sum_pyramid_2);
  else
    bsp_search(y0, x0, found_row, found_column, sum_pyramid_2, sum_pyramid_1);

  if (found_column != -1 && found_row != -1) {
    motion_field[1][1] = static_cast<float>(found_column - x0);
    motion_field[2][1] = static_cast<float>(found_row - y0);
  }
  return motion_field;
}
