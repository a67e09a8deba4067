// The exact search under SSD and SATD.
//
// Every phase plane (the whole-pixel plane first) gets its sum pyramid, and
// every position of a block's window is tried in raster order, each block
// starting from its best over the planes before. Before a position's cost is
// computed, a bound from the 4 x 4 sub-block sums rules most positions out:
//   SSD  >= (sum over sub-blocks of (difference of sums)^2) / 16, by
//          Cauchy-Schwarz over each sub-block's 16 differences;
//   SATD >= sum over sub-blocks of |difference of sums| / 2, halved down: the
//          difference of sums is the transform's first entry.
// Blocks smaller than 4 x 4 (SSD only) use their whole-block sums instead.
// The loops are plain; only the SAD has the elimination kernels.
#include <algorithm>
#include <cstdlib>

#include "engine/interpolation.h"
#include "engine/internal.h"

namespace quenby {
namespace {

constexpr int32_t kSubBlock = 4;

// The 4 x 4 Hadamard transform's absolute values summed, halved down.
int32_t satd_4x4(const int32_t d[4][4]) {
  int32_t rows[4][4];
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t a = d[i][0] + d[i][1];
    const int32_t b = d[i][0] - d[i][1];
    const int32_t c = d[i][2] + d[i][3];
    const int32_t e = d[i][2] - d[i][3];
    // Columns of H^T in the order of H's rows: (1,1,1,1), (1,-1,1,-1), (1,1,-1,-1), (1,-1,-1,1).
    rows[i][0] = a + c;
    rows[i][1] = b + e;
    rows[i][2] = a - c;
    rows[i][3] = b - e;
  }
  int32_t sum = 0;
  for (int32_t j = 0; j < 4; ++j) {
    const int32_t a = rows[0][j] + rows[1][j];
    const int32_t b = rows[0][j] - rows[1][j];
    const int32_t c = rows[2][j] + rows[3][j];
    const int32_t e = rows[2][j] - rows[3][j];
    sum += std::abs(a + c) + std::abs(b + e) + std::abs(a - c) + std::abs(b - e);
  }
  return sum >> 1;
}

// The cost of the block (block x block pixels, row after row) against the
// plane's block at (x, y).
int32_t block_cost(Cost cost, const uint8_t* pixels, const uint8_t* plane, int32_t stride,
                   int32_t block, int32_t y, int32_t x) {
  const uint8_t* candidate = plane + static_cast<size_t>(y) * stride + x;
  int32_t total = 0;
  if (cost == Cost::sad) {
    for (int32_t m = 0; m < block; ++m)
      for (int32_t n = 0; n < block; ++n)
        total += std::abs(pixels[m * block + n] - candidate[static_cast<size_t>(m) * stride + n]);
    return total;
  }
  if (cost == Cost::ssd) {
    for (int32_t m = 0; m < block; ++m)
      for (int32_t n = 0; n < block; ++n) {
        const int32_t d = pixels[m * block + n] - candidate[static_cast<size_t>(m) * stride + n];
        total += d * d;
      }
    return total;
  }
  int32_t d[4][4];
  for (int32_t top = 0; top < block; top += kSubBlock)
    for (int32_t left = 0; left < block; left += kSubBlock) {
      for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
          d[i][j] = pixels[(top + i) * block + left + j] -
                    candidate[static_cast<size_t>(top + i) * stride + left + j];
      total += satd_4x4(d);
    }
  return total;
}

// What the bound reads: the level of sub-block sums and its sums for the block.
struct BoundLevel {
  int32_t level;
  int32_t side;        // sums per row of the block
  int32_t area_shift;  // log2 of the pixels a sum covers
};

BoundLevel bound_level(const SearchGeometry& g) {
  const int32_t level = std::min(g.top_level, 2);
  return {level, g.block_size >> level, 2 * level};
}

// The block's pixels and its sub-block sums, into the scratch.
void cache_block(const SearchGeometry& g, const BoundLevel& bound, const uint8_t* image,
                 int32_t row, int32_t column, const SearchScratch& scratch) {
  const int32_t block = g.block_size;
  const int32_t span = 1 << bound.level;
  for (int32_t m = 0; m < block; ++m)
    for (int32_t n = 0; n < block; ++n)
      scratch.reference_pixels[m * block + n] =
          image[static_cast<size_t>(row + m) * g.row_spacing + column + n];
  for (int32_t i = 0; i < bound.side * bound.side; ++i) scratch.reference_cache[i] = 0;
  for (int32_t m = 0; m < block; ++m)
    for (int32_t n = 0; n < block; ++n)
      scratch.reference_cache[(m / span) * bound.side + n / span] +=
          scratch.reference_pixels[m * block + n];
}

int32_t cost_bound(Cost cost, const BoundLevel& bound, const int32_t* sums,
                   SumPyramid candidate, int32_t y, int32_t x) {
  const int32_t step = 1 << bound.level;
  int64_t total = 0;
  for (int32_t m = 0; m < bound.side; ++m) {
    const int32_t* row = candidate[bound.level][y + m * step] + x;
    for (int32_t n = 0; n < bound.side; ++n) {
      const int64_t d = sums[m * bound.side + n] - row[n * step];
      total += cost == Cost::ssd ? d * d : (d < 0 ? -d : d) >> 1;
    }
  }
  return static_cast<int32_t>(cost == Cost::ssd ? total >> bound.area_shift : total);
}

// Goes on with the block's search in one plane: `best` (in steps) becomes the
// best including this plane's window, with the SAD search's tie rule.
void search_plane_with_cost(const SearchGeometry& g, Cost cost, int32_t row, int32_t column,
                            const SearchPhase& phase, const uint8_t* plane, SumPyramid candidate,
                            const SearchScratch& scratch, FoundMatch& best) {
  const BoundLevel bound = bound_level(g);
  const SearchWindow window = phase_window(g, row, column, phase);
  const int32_t p = phase.precision;
  bool best_is_co_located = best.row == row * p && best.column == column * p;
  for (int32_t y = window.first_row; y <= window.last_row; ++y)
    for (int32_t x = window.first_column; x <= window.last_column; ++x) {
      const int32_t limit = best_is_co_located ? best.sad : best.sad + 1;
      if (cost_bound(cost, bound, scratch.reference_cache, candidate, y, x) >= limit) continue;
      const int32_t value =
          block_cost(cost, scratch.reference_pixels, plane, g.row_spacing, g.block_size, y, x);
      const int32_t fine_row = y * p + phase.fy;
      const int32_t fine_column = x * p + phase.fx;
      const bool earlier =
          fine_row < best.row || (fine_row == best.row && fine_column < best.column);
      if (value < best.sad || (value == best.sad && !best_is_co_located && earlier)) {
        best = {fine_row, fine_column, value, best.work};
        best_is_co_located = false;
      }
    }
}

// The phase planes in the order they are searched, the whole-pixel one first.
int32_t phases_of(int32_t precision, SearchPhase* phases) {
  int32_t count = 0;
  for (int32_t fy = 0; fy < precision; ++fy)
    for (int32_t fx = 0; fx < precision; ++fx) phases[count++] = {precision, fx, fy};
  return count;
}

}  // namespace

int32_t cost_of_block(Cost cost, const uint8_t* pixels, const uint8_t* plane, int32_t stride,
                      int32_t block, int32_t y, int32_t x) {
  return block_cost(cost, pixels, plane, stride, block, y, x);
}

int32_t match_cost(Cost cost, const uint8_t* pixels, const uint8_t* plane, int32_t stride,
                   int32_t block, int32_t y, int32_t x) {
  return block_cost(cost, pixels, plane, stride, block, y, x);
}

const char* cost_name(Cost cost) {
  switch (cost) {
    case Cost::ssd: return "ssd";
    case Cost::satd: return "satd";
    case Cost::sad: break;
  }
  return "sad";
}

const char* precision_name(Precision precision) {
  switch (precision) {
    case Precision::half: return "half";
    case Precision::quarter: return "quarter";
    case Precision::full: break;
  }
  return "full";
}

void MotionEngine::estimate_field_with_cost(const unsigned char* reference_image,
                                            const unsigned char* candidate_image,
                                            SearchPyramids pyramids, bool skip_low_texture,
                                            float deviation_threshold) {
  const SearchGeometry g = geometry();
  const int32_t precision = steps_per_pixel();
  const int32_t columns = image_width / block_size;
  const int32_t rows = image_height / block_size;
  if (precision != 1) interpolate_half_samples_in_parallel(candidate_image);
  SearchPhase phases[16];
  const int32_t phase_count = phases_of(precision, phases);
  SearchWatch* const watch = watch_;
  for (int32_t p = 0; p < phase_count; ++p) {
    const SearchPhase& phase = phases[p];
    if (watch && watch->stop.load(std::memory_order_relaxed)) return;
    const uint8_t* plane = candidate_image;
    if (p > 0) {
      interpolate_phase_plane_in_parallel(candidate_image, phase, phase_plane_);
      plane = phase_plane_;
    }
    build_sum_pyramid_in_parallel(plane, pyramids.candidate);
    const bool last_pass = p == phase_count - 1;
    std::atomic<int32_t> next_grid_row{0};
    auto work = [&](int32_t index) {
      SearchScratch& scratch = *this->scratch(index);
      for (int32_t grid_row = next_grid_row++; grid_row < rows; grid_row = next_grid_row++) {
        if (watch && watch->stop.load(std::memory_order_relaxed)) break;
        for (int32_t k = grid_row * columns; k < (grid_row + 1) * columns; ++k) {
          FieldBlock& block = field_[static_cast<size_t>(k)];
          const int32_t x = (k % columns) * block_size;
          const int32_t y = grid_row * block_size;
          cache_block(g, bound_level(g), reference_image, y, x, scratch);
          if (p == 0) {
            block = {x, y, 0, 0,
                     block_cost(job_cost_, scratch.reference_pixels, plane, g.row_spacing,
                                block_size, y, x)};
            if (skip_low_texture &&
                deviation_map[static_cast<size_t>(y) * image_width + x] < deviation_threshold)
              block.sad = -1;  // marks the block as skipped until the last pass
          }
          if (block.sad < 0) continue;
          FoundMatch best = {y * precision + block.dy, x * precision + block.dx, block.sad, 0};
          search_plane_with_cost(g, job_cost_, y, x, phase, plane, pyramids.candidate, scratch,
                                 best);
          block.dx = best.column - x * precision;
          block.dy = best.row - y * precision;
          block.sad = best.sad;
        }
        if (watch && last_pass) watch->rows_done.fetch_add(1, std::memory_order_relaxed);
      }
    };
    run_in_parallel(std::min(scratch_count_, rows), work);
  }
  for (size_t k = 0; k < field_.size(); ++k) {
    FieldBlock& block = field_[k];
    if (block.sad < 0) {
      cache_block(g, bound_level(g), reference_image, block.y, block.x, *scratch(0));
      block.sad = block_cost(job_cost_, scratch(0)->reference_pixels, candidate_image,
                             g.row_spacing, block_size, block.y, block.x);
    }
    motion_field[1][k + 1] = static_cast<float>(block.dx) / static_cast<float>(precision);
    motion_field[2][k + 1] = static_cast<float>(block.dy) / static_cast<float>(precision);
  }
}

FoundMatch MotionEngine::match_single_block_with_cost(const unsigned char* reference_image,
                                                      const unsigned char* candidate_image,
                                                      const SearchPyramids& pyramids, int32_t x0,
                                                      int32_t y0, const SearchWindow& window) {
  const SearchGeometry g = geometry();
  const int32_t precision = steps_per_pixel();
  const SearchScratch& scratch = *this->scratch(0);
  cache_block(g, bound_level(g), reference_image, y0, x0, scratch);
  FoundMatch best = {y0 * precision, x0 * precision,
                     block_cost(job_cost_, scratch.reference_pixels, candidate_image,
                                g.row_spacing, block_size, y0, x0),
                     0};
  const SampleRect area = {window.first_row, window.last_row + block_size, window.first_column,
                           window.last_column + block_size};
  const PixelRect region = {area.first_row, area.end_row, area.first_column, area.end_column};
  const HalfSamplePlanes half = {half_b_, half_h_, half_j_, row_taps_};
  if (precision != 1) prepare_half_samples(candidate_image, image_width, image_height, area, half);
  SearchPhase phases[16];
  const int32_t phase_count = phases_of(precision, phases);
  for (int32_t p = 0; p < phase_count; ++p) {
    const uint8_t* plane = candidate_image;
    if (p > 0) {
      interpolate_quarter_plane(candidate_image, half, image_width, image_height,
                                phases[p].fx * (4 / precision), phases[p].fy * (4 / precision),
                                area, phase_plane_);
      plane = phase_plane_;
    }
    build_sum_pyramid_region(plane, pyramids.candidate, region, image_width);
    search_plane_with_cost(g, job_cost_, y0, x0, phases[p], plane, pyramids.candidate, scratch,
                           best);
  }
  return best;
}

}  // namespace quenby
