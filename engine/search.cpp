// BSP search: exhaustive SAD block search with early rejection on block sums.
//
// A candidate is compared first on whole-block sums, then on ever finer
// sub-block sums, and dropped at the first level whose error is not strictly
// below the best error so far. Each level's error is a lower bound of the
// pixel SAD, so the result equals a plain exhaustive search over the window
// that starts from the co-located block and takes strictly better candidates
// in raster order.
#include <algorithm>
#include <cstdlib>

#include "engine/engine.h"
#include "engine/internal.h"

namespace {

struct SearchWindow {
  int32_t first_row;
  int32_t last_row;
  int32_t first_column;
  int32_t last_column;
};

// Window of +/- search_range around a centre, clamped so that every candidate
// block lies inside the image. Computed in 64 bits: range and centre are the
// caller's and may be extreme.
SearchWindow clamped_window(int32_t centre_row, int32_t centre_column) {
  const int64_t range = search_range;
  SearchWindow window;
  window.first_row = static_cast<int32_t>(std::max<int64_t>(0, centre_row - range));
  window.last_row = static_cast<int32_t>(
      std::min<int64_t>(image_height - block_size, centre_row + range));
  window.first_column = static_cast<int32_t>(std::max<int64_t>(0, centre_column - range));
  window.last_column = static_cast<int32_t>(
      std::min<int64_t>(image_width - block_size, centre_column + range));
  return window;
}

// Where each level's reference sums start in reference_cache. Levels are laid
// out coarsest first; level k holds (block_size >> k)^2 sums.
struct LevelLayout {
  int32_t offset[32];
};

LevelLayout level_layout() {
  LevelLayout layout;
  int32_t offset = 0;
  for (int32_t k = top_level; k >= 0; --k) {
    layout.offset[k] = offset;
    const int32_t side = block_size >> k;
    offset += side * side;
  }
  return layout;
}

// Gathers the reference block's sums of every level into reference_cache, so
// that the scan reads them contiguously.
void cache_reference_block(SumPyramid reference, int32_t row, int32_t column,
                           const LevelLayout& layout) {
  for (int32_t k = 0; k <= top_level; ++k) {
    const int32_t step = level_step[k];
    const int32_t side = block_size >> k;
    int32_t* out = reference_cache + layout.offset[k];
    for (int32_t m = 0; m < side; ++m) {
      const int32_t* source = reference[k][row + m * step] + column;
      for (int32_t n = 0; n < side; ++n) *out++ = source[n * step];
    }
  }
}

// Pixel SAD between the cached reference block and the candidate at (y, x).
int32_t pixel_error(const int32_t* reference_pixels, int32_t** candidate0, int32_t y, int32_t x) {
  int32_t sum = 0;
  for (int32_t m = 0; m < block_size; ++m) {
    const int32_t* c = candidate0[y + m] + x;
    const int32_t* r = reference_pixels + m * block_size;
    for (int32_t n = 0; n < block_size; ++n) sum += std::abs(r[n] - c[n]);
  }
  return sum;
}

// Error of level k >= 1 between the cached reference sums and the candidate.
int32_t level_error(const int32_t* reference_sums, int32_t** candidate_level, int32_t step,
                    int32_t side, int32_t y, int32_t x) {
  int32_t sum = 0;
  for (int32_t m = 0; m < side; ++m) {
    const int32_t* c = candidate_level[y + m * step] + x;
    const int32_t* r = reference_sums + m * side;
    for (int32_t n = 0; n < side; ++n) sum += std::abs(r[n] - c[n * step]);
  }
  return sum;
}

// Pixel SAD of the candidate at (y, x) if it beats `best` at every level,
// otherwise -1. The coarsest level has been checked by the caller.
int32_t error_if_better(SumPyramid candidate, const LevelLayout& layout, int32_t best,
                        int32_t y, int32_t x) {
  for (int32_t k = top_level - 1; k >= 1; --k) {
    const int32_t error = level_error(reference_cache + layout.offset[k], candidate[k],
                                      level_step[k], block_size >> k, y, x);
    if (error >= best) return -1;
  }
  const int32_t error = pixel_error(reference_cache + layout.offset[0], candidate[0], y, x);
  return error < best ? error : -1;
}

void search_window(int32_t row, int32_t column, const SearchWindow& window,
                   int32_t& found_row, int32_t& found_column, SumPyramid reference,
                   SumPyramid candidate) {
  const LevelLayout layout = level_layout();
  cache_reference_block(reference, row, column, layout);

  found_row = row;
  found_column = column;
  int32_t best = pixel_error(reference_cache + layout.offset[0], candidate[0], row, column);

  const int32_t block_sum = reference_cache[layout.offset[top_level]];
  for (int32_t y = window.first_row; y <= window.last_row; ++y) {
    // The whole-block sums of a candidate row are contiguous: filter them first.
    const int32_t* candidate_sums = candidate[top_level][y];
    for (int32_t x = window.first_column; x <= window.last_column; ++x) {
      if (std::abs(block_sum - candidate_sums[x]) >= best) continue;
      if (y == found_row && x == found_column) continue;
      const int32_t error =
          top_level == 0 ? std::abs(block_sum - candidate_sums[x])
                         : error_if_better(candidate, layout, best, y, x);
      if (error < 0) continue;
      best = error;
      found_row = y;
      found_column = x;
    }
  }
}

}  // namespace

void bsp_search(int32_t row, int32_t column, int32_t& found_row, int32_t& found_column,
                SumPyramid reference, SumPyramid candidate) {
  search_window(row, column, clamped_window(row, column), found_row, found_column, reference,
                candidate);
}

void bsp_search_around(int32_t row, int32_t column, int32_t centre_row, int32_t centre_column,
                       int32_t& found_row, int32_t& found_column, SumPyramid reference,
                       SumPyramid candidate) {
  search_window(row, column, clamped_window(centre_row, centre_column), found_row, found_column,
                reference, candidate);
}
