// Image pyramid (5 x 5 Burt-Adelson kernel, fixed point) and coarse-to-fine
// block matching over it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/internal.h"

namespace quenby {
namespace {

// One-dimensional kernel weights for offsets 0, 1 and 2, scaled by 1000.
const int32_t kAxisWeights[3] = {400, 250, 50};
// The 2-D weights sum to 1000 * 1000.
const int32_t kKernelScale = 1000000;
const int32_t kKernelReach = 2;

// Border rule: mirror about the first sample (not repeated), then about the
// last (repeated). The final clamp covers what mirroring cannot reach, such
// as every index on an axis of one sample, so no index ever leaves the axis.
int32_t border_index(int32_t s, int32_t n) {
  if (s < 0) s = -s;
  if (s >= n) s = 2 * n - s - 1;
  if (s < 0) return 0;
  if (s >= n) return n - 1;
  return s;
}

unsigned char pixel_at(const unsigned char* plane, int32_t w, int32_t h, int32_t x, int32_t y) {
  const int32_t column = border_index(x, w);
  const int32_t row = border_index(y, h);
  return plane[static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(column)];
}

int32_t reduced_pixel(const unsigned char* src, int32_t w, int32_t h, int32_t x, int32_t y) {
  int32_t sum = 0;
  for (int32_t n = -kKernelReach; n <= kKernelReach; ++n) {
    for (int32_t m = -kKernelReach; m <= kKernelReach; ++m) {
      sum += reduction_weight(m, n) * pixel_at(src, w, h, 2 * x + m, 2 * y + n);
    }
  }
  return sum / kKernelScale;
}

int32_t expanded_pixel(const unsigned char* src, int32_t sw, int32_t sh, int32_t x, int32_t y) {
  int32_t sum = 0;
  for (int32_t n = -kKernelReach; n <= kKernelReach; ++n) {
    if (((y - n) & 1) != 0) continue;  // only taps that land on a source row
    for (int32_t m = -kKernelReach; m <= kKernelReach; ++m) {
      if (((x - m) & 1) != 0) continue;
      sum += reduction_weight(m, n) * pixel_at(src, sw, sh, (x - m) / 2, (y - n) / 2);
    }
  }
  // The kept taps carry a quarter of the kernel's weight.
  return (4 * sum) / kKernelScale;
}

// Slots the allocator made for the pyramid's size: one per halving that
// leaves both sides at least 1.
int32_t allocated_levels(const ImagePyramid* pyramid) {
  return pyramid == nullptr ? 0 : pyramid_level_count(pyramid->width, pyramid->height);
}

// The pyramid was made for width x height and holds slots 0..L-1 (slot 0 is
// written even for L = 0).
bool pyramid_holds(const ImagePyramid* pyramid, int32_t width, int32_t height, int32_t levels) {
  if (pyramid == nullptr) return false;
  if (pyramid->width != width || pyramid->height != height) return false;
  const int32_t available = allocated_levels(pyramid);
  return available >= 1 && levels <= available;
}

// Level i of the matcher is the image itself at i = 0, else the image
// reduced i times, which the reduced pyramid keeps in slot i - 1.
const unsigned char* matching_plane(const unsigned char* image, const ImagePyramid* pyramid,
                                    int32_t level) {
  return level == 0 ? image : pyramid->level_planes[level - 1];
}

}  // namespace

int32_t reduction_weight(int32_t m, int32_t n) {
  if (m < -kKernelReach || m > kKernelReach || n < -kKernelReach || n > kKernelReach) return 0;
  const int32_t am = m < 0 ? -m : m;
  const int32_t an = n < 0 ? -n : n;
  return kAxisWeights[am] * kAxisWeights[an];
}

void reduce_plane(const unsigned char* src, unsigned char* dst, int32_t w, int32_t h) {
  const int32_t dw = w / 2;
  const int32_t dh = h / 2;
  if (dw <= 0 || dh <= 0) return;
  for (int32_t y = 0; y < dh; ++y) {
    unsigned char* out = dst + static_cast<size_t>(y) * static_cast<size_t>(dw);
    for (int32_t x = 0; x < dw; ++x) {
      out[x] = static_cast<unsigned char>(reduced_pixel(src, w, h, x, y));
    }
  }
}

void expand_plane(const unsigned char* src, unsigned char* dst, int32_t sw, int32_t sh,
                  int32_t w, int32_t h) {
  // An empty source has nothing to read from.
  if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0) return;
  for (int32_t y = 0; y < h; ++y) {
    unsigned char* out = dst + static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int32_t x = 0; x < w; ++x) {
      out[x] = static_cast<unsigned char>(expanded_pixel(src, sw, sh, x, y));
    }
  }
}

void difference_plane(const unsigned char* a, const unsigned char* b, unsigned char* out,
                      int32_t w, int32_t h) {
  for (size_t p = plane_size(w, h); p-- > 0;) {
    // Wraps rather than clamps: the offset 128 centres "no difference".
    out[p] = static_cast<unsigned char>((a[p] - b[p] + 128) & 0xFF);
  }
}

void build_reduced_pyramid(const unsigned char* image, ImagePyramid* pyramid, int32_t levels) {
  const int32_t available = allocated_levels(pyramid);
  if (available < 1) return;
  const int32_t width = pyramid->width;
  const int32_t height = pyramid->height;
  reduce_plane(image, pyramid->level_planes[0], width, height);
  // Slots beyond the allocation are not there to write.
  for (int32_t i = 1; i < levels && i < available; ++i) {
    reduce_plane(pyramid->level_planes[i - 1], pyramid->level_planes[i], width >> i,
                 height >> i);
  }
}

void build_detail_pyramid(const unsigned char* image, ImagePyramid* pyramid) {
  const int32_t available = allocated_levels(pyramid);
  if (available < 1) return;
  std::memcpy(pyramid->level_planes[0], image, plane_size(pyramid->width, pyramid->height));
  for (int32_t i = 0; i < available; ++i) {
    const int32_t w = pyramid->width >> i;
    const int32_t h = pyramid->height >> i;
    const unsigned char* level = pyramid->level_planes[i];
    // The coarsest level has no coarser one to predict it: it is differenced
    // with itself, so its detail plane is all 128 and the level itself stays
    // in level_planes.
    const unsigned char* prediction = level;
    if (i + 1 < available) {
      reduce_plane(level, pyramid->level_planes[i + 1], w, h);
      expand_plane(pyramid->level_planes[i + 1], pyramid->scratch_plane, w / 2, h / 2, w, h);
      prediction = pyramid->scratch_plane;
    }
    difference_plane(level, prediction, pyramid->detail_planes[i], w, h);
  }
}

namespace {

// Everything the coarse-to-fine search needs before it may touch any storage.
bool can_match_hierarchically(const MotionEngine& e, int32_t direction, int32_t levels) {
  if (!is_valid_direction(direction)) return false;
  if (!e.engine_initialized || e.motion_field == nullptr || e.block_count < 1) return false;
  if (e.block_size < 1 || levels < 0) return false;
  if (!pyramid_holds(e.image_pyramid_1, e.image_width, e.image_height, levels) ||
      !pyramid_holds(e.image_pyramid_2, e.image_width, e.image_height, levels))
    return false;
  // levels is below IMAGE_PYRAMID_SLOTS here, so the shifts are defined.
  return e.block_size <= (e.image_width >> levels) && e.block_size <= (e.image_height >> levels);
}

}  // namespace

float** MotionEngine::match_hierarchical(const unsigned char* image1,
                                         const unsigned char* image2, int32_t direction,
                                         int32_t centre_x, int32_t centre_y, int32_t levels) {
  if (!can_match_hierarchically(*this, direction, levels)) return cleared_single_block_result();

  build_reduced_pyramid(image1, image_pyramid_1, levels);
  build_reduced_pyramid(image2, image_pyramid_2, levels);

  int32_t predicted_x = unclamped_block_corner(centre_x >> levels, block_size);
  int32_t predicted_y = unclamped_block_corner(centre_y >> levels, block_size);
  int32_t corner_x = 0;
  int32_t corner_y = 0;
  FoundMatch match{};
  for (int32_t i = levels; i >= 0; --i) {
    // Each level searches an image of its own size in the full-size rows of
    // the sum pyramids.
    SearchGeometry g = geometry();
    g.width = image_width >> i;
    g.height = image_height >> i;
    corner_x = clamped_block_corner(centre_x >> i, g.width, block_size);
    corner_y = clamped_block_corner(centre_y >> i, g.height, block_size);
    const PixelRect level_rect = {0, g.height, 0, g.width};
    build_sum_pyramid_region(matching_plane(image1, image_pyramid_1, i), sum_pyramid_1,
                             level_rect, g.width);
    build_sum_pyramid_region(matching_plane(image2, image_pyramid_2, i), sum_pyramid_2,
                             level_rect, g.width);
    match = bsp_search_window(g, corner_y, corner_x, clamped_window(g, predicted_y, predicted_x),
                              pyramids_for_direction(direction), *scratch(0), nullptr);
    predicted_x = 2 * match.column;
    predicted_y = 2 * match.row;
  }
  motion_field[1][1] = static_cast<float>(match.column - corner_x);
  motion_field[2][1] = static_cast<float>(match.row - corner_y);
  return motion_field;
}

}  // namespace quenby
