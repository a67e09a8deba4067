// Single-block matching: one block, given by its centre, searched in the other image.
#include "engine/internal.h"

namespace quenby {

float** MotionEngine::match_single_block(const unsigned char* image1,
                                         const unsigned char* image2, int32_t direction,
                                         int32_t centre_x, int32_t centre_y) {
  // An image narrower or lower than one block holds no block to match.
  if (!has_block_grid() || !is_valid_direction(direction)) return cleared_single_block_result();

  const SearchGeometry g = geometry();
  const int32_t x0 = clamped_block_corner(centre_x, image_width, block_size);
  const int32_t y0 = clamped_block_corner(centre_y, image_height, block_size);
  const SearchWindow window = clamped_window(g, y0, x0);

  // One block needs the sums of its own square and of its search window only,
  // not of the whole frame: a click stays instant on large images.
  const unsigned char* reference_image = direction == 1 ? image1 : image2;
  const unsigned char* candidate_image = direction == 1 ? image2 : image1;
  const SearchPyramids pyramids = pyramids_for_direction(direction);
  build_sum_pyramid_region(reference_image, pyramids.reference,
                           {y0, y0 + block_size, x0, x0 + block_size}, image_width);
  build_sum_pyramid_region(candidate_image, pyramids.candidate,
                           {window.first_row, window.last_row + block_size, window.first_column,
                            window.last_column + block_size},
                           image_width);

  const int32_t precision = steps_per_pixel();
  FoundMatch match;
  if (job_cost_ != Cost::sad)
    match = match_single_block_with_cost(reference_image, candidate_image, pyramids, x0, y0,
                                         window);
  else
    match = bsp_search_window(g, y0, x0, window, pyramids, *scratch(0), nullptr);
  if (precision != 1 && job_cost_ == Cost::sad)
    match = match_single_block_fractions(candidate_image, pyramids, x0, y0, window, match);
  const int32_t dx = match.column - x0 * precision;
  const int32_t dy = match.row - y0 * precision;
  single_match_ = {x0, y0, dx, dy, match.sad};
  motion_field[1][1] = static_cast<float>(dx) / static_cast<float>(precision);
  motion_field[2][1] = static_cast<float>(dy) / static_cast<float>(precision);
  return motion_field;
}

}  // namespace quenby
