// The exact half- and quarter-pixel search.
//
// Entry (x, y) of the phase plane (fx, fy) is the interpolated sample at
// (x + fx / p, y + fy / p), so a block displaced by a fraction is an ordinary
// block of one phase plane. The whole-pixel search runs first; then each other
// phase plane in turn is interpolated, gets the block sums its search reads
// (for 8 x 8 and 16 x 16 blocks only those, not a whole pyramid) and is searched
// by the same elimination, every block starting from its best over the planes
// before. That bound is already tight, so most candidates of the later
// planes fall at the whole-block sums. Only one phase plane and its pyramid
// exist at a time. The half-pixel planes go first: they hold the better
// matches more often than the quarter ones and tighten the bound sooner.
#include <algorithm>
#include <cstdlib>

#include "engine/interpolation.h"
#include "engine/internal.h"

namespace quenby {
namespace {

// Rows a thread takes at a time while interpolating.
constexpr int32_t kInterpolationRowRun = 16;

// The phase planes after the whole-pixel one, half-pixel planes first, as
// offsets in steps of 1 / precision.
int32_t phases_after_whole_pixels(int32_t precision, SearchPhase* phases) {
  int32_t count = 0;
  const int32_t half = precision / 2;
  for (int32_t pass = 0; pass < 2; ++pass)
    for (int32_t fy = 0; fy < precision; ++fy)
      for (int32_t fx = 0; fx < precision; ++fx) {
        if (fx == 0 && fy == 0) continue;
        const bool on_half_grid = fx % half == 0 && fy % half == 0;
        if (on_half_grid == (pass == 0)) phases[count++] = {precision, fx, fy};
      }
  return count;
}

// Columns of quarter sums one pass over a row of tiles takes: a multiple of
// every tile side.
constexpr int32_t kTileColumnRun = 256;

// The least and greatest of `count` rows of n sums, column by column.
void column_extremes(const uint16_t* sums, int32_t spacing, int32_t count, int32_t n,
                     uint16_t* __restrict least, uint16_t* __restrict greatest) {
  std::copy(sums, sums + n, least);
  std::copy(sums, sums + n, greatest);
  for (int32_t y = 1; y < count; ++y) {
    const uint16_t* __restrict row = sums + static_cast<size_t>(y) * spacing;
    for (int32_t i = 0; i < n; ++i) {
      least[i] = std::min(least[i], row[i]);
      greatest[i] = std::max(greatest[i], row[i]);
    }
  }
}

// The phase's offset in quarters of a pixel, as the interpolation counts.
int32_t in_quarters(int32_t offset, int32_t precision) { return offset * (4 / precision); }

// The rows (x, y) of a rectangle, one at a time, for a pass in parallel.
SampleRect rows_of(const SampleRect& rect, int32_t first_row, int32_t end_row) {
  return {rect.first_row + first_row, rect.first_row + end_row, rect.first_column,
          rect.end_column};
}

FoundMatch carried_best(const FieldBlock& block, int32_t precision) {
  return {block.y * precision + block.dy, block.x * precision + block.dx, block.sad, 0};
}

}  // namespace

void MotionEngine::interpolate_half_samples_in_parallel(const unsigned char* image) {
  const HalfSamplePlanes planes = {half_b_, half_h_, half_j_, row_taps_};
  const SampleRect whole = {0, image_height, 0, image_width};
  auto taps = [&](int32_t first_row, int32_t end_row) {
    interpolate_row_taps(image, image_width, rows_of(whole, first_row, end_row), row_taps_);
  };
  for_row_runs_in_parallel(*this, image_height, kInterpolationRowRun, taps);
  // The centre samples read the taps of rows other threads wrote.
  auto half_samples = [&](int32_t first_row, int32_t end_row) {
    interpolate_half_samples(image, image_width, image_height,
                             rows_of(whole, first_row, end_row), planes);
  };
  for_row_runs_in_parallel(*this, image_height, kInterpolationRowRun, half_samples);
}

void MotionEngine::interpolate_phase_plane_in_parallel(const unsigned char* image,
                                                       const SearchPhase& phase, uint8_t* plane) {
  const HalfSamplePlanes planes = {half_b_, half_h_, half_j_, row_taps_};
  const SampleRect whole = {0, image_height, 0, image_width};
  auto compose = [&](int32_t first_row, int32_t end_row) {
    interpolate_quarter_plane(image, planes, image_width, image_height,
                              in_quarters(phase.fx, phase.precision),
                              in_quarters(phase.fy, phase.precision),
                              rows_of(whole, first_row, end_row), plane);
  };
  for_row_runs_in_parallel(*this, image_height, kInterpolationRowRun, compose);
}

// The least and greatest quarter sum of every tile of the phase plane's
// quarter-sum positions (0 .. height - quarter side, the same across), each
// row of tiles on one thread: the column extremes of the tile row's sums come
// first, whole rows at a time, then each tile's from its columns.
bool MotionEngine::build_quarter_tiles_in_parallel(QuarterTiles& tiles) {
  if (quarter_tile_min_ == nullptr || narrow_quarter_sums_ == nullptr || top_level < 1)
    return false;
  const int32_t quarter_side = level_step[top_level - 1];
  const int32_t side = quarter_tile_side(quarter_side);
  const int32_t last_row = image_height - quarter_side;
  const int32_t last_column = image_width - quarter_side;
  tiles = {quarter_tile_min_, quarter_tile_max_, side, quarter_side / side,
           last_row / side + 1, last_column / side + 1,
           last_column / side + 1 + kTileRowPadding};
  const int32_t sums_spacing = plane_row_spacing_;
  const uint16_t* const sums = narrow_quarter_sums_;
  auto tile_rows = [&](int32_t first, int32_t end) {
    for (int32_t ty = first; ty < end; ++ty) {
      uint16_t* minimum = quarter_tile_min_ + static_cast<size_t>(ty) * tiles.spacing;
      uint16_t* maximum = quarter_tile_max_ + static_cast<size_t>(ty) * tiles.spacing;
      const int32_t y0 = ty * side;
      const int32_t y1 = std::min(y0 + side - 1, last_row);
      for (int32_t x0 = 0; x0 <= last_column; x0 += kTileColumnRun) {
        const int32_t n = std::min(kTileColumnRun, last_column + 1 - x0);
        uint16_t least[kTileColumnRun], greatest[kTileColumnRun];
        column_extremes(sums + static_cast<size_t>(y0) * sums_spacing + x0, sums_spacing,
                        y1 - y0 + 1, n, least, greatest);
        for (int32_t i = 0; i < n; i += side) {
          const int32_t end_i = std::min(i + side, n);
          const int32_t tx = (x0 + i) / side;
          minimum[tx] = *std::min_element(least + i, least + end_i);
          maximum[tx] = *std::max_element(greatest + i, greatest + end_i);
        }
      }
      // Read past the last tile by the kernels, whose bits they drop.
      std::fill(minimum + tiles.columns, minimum + tiles.spacing, uint16_t{0});
      std::fill(maximum + tiles.columns, maximum + tiles.spacing, uint16_t{0});
    }
  };
  for_row_runs_in_parallel(*this, tiles.rows, kInterpolationRowRun / side + 1, tile_rows);
  return true;
}

void MotionEngine::search_fractional_phases(const unsigned char* candidate_image,
                                            SearchPyramids pyramids, bool skip_low_texture,
                                            float deviation_threshold) {
  const int32_t precision = steps_per_pixel();
  const int32_t columns = image_width / block_size;
  const int32_t rows = image_height / block_size;
  for (FieldBlock& block : field_) {
    block.dx *= precision;
    block.dy *= precision;
  }
  const auto skipped = [&](const FieldBlock& block) {
    return skip_low_texture &&
           deviation_map[static_cast<size_t>(block.y) * image_width + block.x] <
               deviation_threshold;
  };

  interpolate_half_samples_in_parallel(candidate_image);
  if (searches_tiled_sums()) {
    build_tiled_references_in_parallel(pyramids.reference_pixels);
    pyramids.tiled_references = tiled_references_;
  }
  SearchPhase phases[15];
  const int32_t phase_count = phases_after_whole_pixels(precision, phases);
  const SearchGeometry g = geometry();
  SearchWatch* const watch = watch_;
  for (int32_t p = 0; p < phase_count; ++p) {
    const SearchPhase& phase = phases[p];
    if (watch && watch->stop.load(std::memory_order_relaxed)) return;
    QuarterTiles tiles;
    TiledSums tiled;
    if (searches_tiled_sums()) {
      // Straight into the pyramid's pixel plane, which the search reads.
      uint8_t* plane = pixel_plane_of(pyramids.candidate);
      interpolate_phase_plane_in_parallel(candidate_image, phase, plane);
      build_tiled_sums_in_parallel(plane, tiled, tiles);
      pyramids.candidate_tiled_sums = &tiled;
      pyramids.candidate_quarter_tiles = &tiles;
    } else {
      if (has_search_sums()) {
        interpolate_phase_plane_in_parallel(candidate_image, phase,
                                            pixel_plane_of(pyramids.candidate));
        build_search_sums_in_parallel(pyramids.candidate);
      } else {
        interpolate_phase_plane_in_parallel(candidate_image, phase, phase_plane_);
        build_sum_pyramid_in_parallel(phase_plane_, pyramids.candidate);
        build_narrow_block_sums(pyramids.candidate);
      }
      pyramids.candidate_quarter_tiles = build_quarter_tiles_in_parallel(tiles) ? &tiles : nullptr;
    }
    const bool last_pass = p == phase_count - 1;
    std::atomic<int32_t> next_grid_row{0};
    auto work = [&](int32_t index) {
      SearchScratch& scratch = *this->scratch(index);
      SearchCounters* counters = options_.count_work ? &scratch.counters : nullptr;
      for (int32_t row = next_grid_row++; row < rows; row = next_grid_row++) {
        if (watch && watch->stop.load(std::memory_order_relaxed)) break;
        for (int32_t k = row * columns; k < (row + 1) * columns; ++k) {
          FieldBlock& block = field_[static_cast<size_t>(k)];
          if (skipped(block)) continue;
          FoundMatch best = carried_best(block, precision);
          bsp_search_phase(g, block.y, block.x, phase, pyramids, scratch, counters, best);
          block.dx = best.column - block.x * precision;
          block.dy = best.row - block.y * precision;
          block.sad = best.sad;
          if (counters != nullptr) counters_.block_work[static_cast<size_t>(k)] += best.work;
        }
        if (watch && last_pass) watch->rows_done.fetch_add(1, std::memory_order_relaxed);
      }
    };
    run_in_parallel(std::min(scratch_count_, rows), work);
  }
  for (size_t k = 0; k < field_.size(); ++k) {
    motion_field[1][k + 1] = static_cast<float>(field_[k].dx) / static_cast<float>(precision);
    motion_field[2][k + 1] = static_cast<float>(field_[k].dy) / static_cast<float>(precision);
  }
}

FoundMatch MotionEngine::match_single_block_fractions(const unsigned char* candidate_image,
                                                      const SearchPyramids& pyramids, int32_t x0,
                                                      int32_t y0, const SearchWindow& window,
                                                      const FoundMatch& whole_pixel_best) {
  const int32_t precision = steps_per_pixel();
  FoundMatch best = {whole_pixel_best.row * precision, whole_pixel_best.column * precision,
                     whole_pixel_best.sad, 0};
  if (window.last_row < window.first_row || window.last_column < window.first_column)
    return best;
  // Only the samples the window's blocks cover, so that a click stays quick.
  const SampleRect area = {window.first_row, window.last_row + block_size, window.first_column,
                           window.last_column + block_size};
  const HalfSamplePlanes planes = {half_b_, half_h_, half_j_, row_taps_};
  prepare_half_samples(candidate_image, image_width, image_height, area, planes);
  const PixelRect region = {area.first_row, area.end_row, area.first_column, area.end_column};
  SearchPhase phases[15];
  const int32_t phase_count = phases_after_whole_pixels(precision, phases);
  const SearchGeometry g = geometry();
  for (int32_t p = 0; p < phase_count; ++p) {
    interpolate_quarter_plane(candidate_image, planes, image_width, image_height,
                              in_quarters(phases[p].fx, precision),
                              in_quarters(phases[p].fy, precision), area, phase_plane_);
    build_sum_pyramid_region(phase_plane_, pyramids.candidate, region, image_width);
    bsp_search_phase(g, y0, x0, phases[p], pyramids, *scratch(0), nullptr, best);
  }
  return best;
}

int32_t MotionEngine::block_cost_at(const unsigned char* blocks, const unsigned char* searched,
                                    int32_t x, int32_t y, int32_t dx, int32_t dy) {
  const int32_t precision = steps_per_pixel();
  const auto floor_div = [precision](int32_t steps) {
    return steps >= 0 ? steps / precision : -((-steps + precision - 1) / precision);
  };
  const int32_t column =
      std::min(std::max(floor_div(x * precision + dx), 0), image_width - block_size);
  const int32_t row =
      std::min(std::max(floor_div(y * precision + dy), 0), image_height - block_size);
  const int32_t fx = x * precision + dx - floor_div(x * precision + dx) * precision;
  const int32_t fy = y * precision + dy - floor_div(y * precision + dy) * precision;
  const uint8_t* plane = searched;
  if (precision != 1) {
    const SampleRect area = {row, row + block_size, column, column + block_size};
    const HalfSamplePlanes planes = {half_b_, half_h_, half_j_, row_taps_};
    prepare_half_samples(searched, image_width, image_height, area, planes);
    interpolate_quarter_plane(searched, planes, image_width, image_height,
                              in_quarters(fx, precision), in_quarters(fy, precision), area,
                              phase_plane_);
    plane = phase_plane_;
  }
  uint8_t* pixels = scratch(0)->reference_pixels;
  for (int32_t j = 0; j < block_size; ++j)
    for (int32_t i = 0; i < block_size; ++i)
      pixels[j * block_size + i] = blocks[static_cast<size_t>(y + j) * image_width + x + i];
  return cost_of_block(job_cost_, pixels, plane, image_width, block_size, row, column);
}

}  // namespace quenby
