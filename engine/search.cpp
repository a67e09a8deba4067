// BSP search: exhaustive SAD block search with early rejection on block sums.
//
// A candidate is compared first on whole-block sums, then on ever finer
// sub-block sums, and dropped at the first level whose error is not below the
// best error so far. Each level's error is a lower bound of the pixel SAD, so
// the result equals a plain exhaustive search over the window that starts
// from the co-located block and takes strictly better candidates in raster
// order.
//
// The scan works a candidate row at a time: the whole-block filter marks the
// row's survivors against the best error at the start of the row (a larger
// bound only lets more through), then the finer levels run on groups of
// neighbouring survivors side by side, and the pixel errors of what is left
// are compared one by one, in raster order, against the current best.
//
// Any level may be left out without changing the result, since every level
// only rejects candidates that cannot win. Where the engine's own flows keep
// the images as bytes beside the pyramids, the pixel errors come from whole
// rows of bytes, which costs less than the level of 2 x 2 sums; that level is
// then skipped. For blocks up to 16 x 16, full-frame estimation also keeps
// 16-bit copies of the two coarsest levels, and the row filter checks both of
// them in one pass.
#include <algorithm>
#include <cstring>

#include "engine/internal.h"
#include "engine/search_kernels.h"

namespace quenby {
namespace {

// Where each level's reference sums start in the reference cache. Levels are
// laid out coarsest first; level k holds (block_size >> k)^2 sums.
struct LevelLayout {
  int32_t offset[32];
};

LevelLayout level_layout(const SearchGeometry& g) {
  LevelLayout layout;
  int32_t offset = 0;
  for (int32_t k = g.top_level; k >= 0; --k) {
    layout.offset[k] = offset;
    const int32_t side = g.block_size >> k;
    offset += side * side;
  }
  return layout;
}

// Gathers the reference block's sums of every level into the cache, so that
// the scan reads them contiguously.
void cache_reference_block(const SearchGeometry& g, SumPyramid reference, int32_t row,
                           int32_t column, const LevelLayout& layout, int32_t* cache) {
  for (int32_t k = 0; k <= g.top_level; ++k) {
    const int32_t step = g.level_step[k];
    const int32_t side = g.block_size >> k;
    int32_t* out = cache + layout.offset[k];
    for (int32_t m = 0; m < side; ++m) {
      const int32_t* source = reference[k][row + m * step] + column;
      for (int32_t n = 0; n < side; ++n) *out++ = source[n * step];
    }
  }
}

// The same from the block's pixels alone, which the scan compares as bytes:
// level 1 sums 2 x 2 pixels and each coarser level sums four entries of the
// level below it, all inside the cache. Level 0 goes into the cache only for
// blocks up to 2 x 2, where the row filter reads it as the whole-block or the
// quarter sums. The reference image then needs no pyramid of its own.
void cache_reference_block_from_pixels(const SearchGeometry& g, const uint8_t* plane,
                                       int32_t row, int32_t column, const LevelLayout& layout,
                                       int32_t* cache, uint8_t* pixel_cache) {
  const int32_t block_size = g.block_size;
  uint8_t* __restrict pixels = pixel_cache;
  for (int32_t m = 0; m < block_size; ++m)
    std::memcpy(pixels + m * block_size,
                plane + static_cast<size_t>(row + m) * g.row_spacing + column,
                static_cast<size_t>(block_size));
  if (g.top_level <= 1) {
    for (int32_t i = 0; i < block_size * block_size; ++i) cache[layout.offset[0] + i] = pixels[i];
    if (g.top_level == 0) return;
  }
  const int32_t half = block_size / 2;
  int32_t* __restrict level1 = cache + layout.offset[1];
  for (int32_t m = 0; m < half; ++m) {
    const uint8_t* upper = pixels + (2 * m) * block_size;
    const uint8_t* lower = upper + block_size;
    for (int32_t n = 0; n < half; ++n)
      level1[m * half + n] = upper[2 * n] + upper[2 * n + 1] + lower[2 * n] + lower[2 * n + 1];
  }
  for (int32_t k = 2; k <= g.top_level; ++k) {
    const int32_t side = block_size >> k;
    const int32_t* below = cache + layout.offset[k - 1];
    int32_t* out = cache + layout.offset[k];
    for (int32_t m = 0; m < side; ++m)
      for (int32_t n = 0; n < side; ++n) {
        const int32_t* quarter = below + (2 * m) * (2 * side) + 2 * n;
        out[m * side + n] = quarter[0] + quarter[1] + quarter[2 * side] + quarter[2 * side + 1];
      }
  }
}

// The best candidate so far and the tie rule: the co-located block keeps every
// tie; among other positions the earlier one in raster order wins. Positions
// are in units of 1 / precision of a pixel (pixels for the whole-pixel
// search), so that the rule spans the phase planes of a fractional search.
struct Best {
  int32_t error;
  int32_t row;
  int32_t column;
  bool co_located;

  bool beaten_by(int32_t candidate_error, int32_t y, int32_t x) const {
    if (candidate_error != error) return candidate_error < error;
    return !co_located && (y < row || (y == row && x < column));
  }
  // Candidates whose lower bound reaches this cannot win. A seeded best that is
  // not co-located can still lose a tie to an earlier position.
  int32_t rejection_bound() const { return co_located ? error : error + 1; }
};

// Positions a side of a tile of the tiled sums holds.
constexpr int32_t kTileSide = 4;

// Candidate columns between two runs of tiles that are scanned rather than
// skipped.
constexpr int32_t kJoinedGap = 8;

uint32_t count_survivors(const uint32_t* masks, int32_t width) {
  uint32_t count = 0;
  for (int32_t word = 0; word * 32 < width; ++word) count += __builtin_popcount(masks[word]);
  return count;
}

// kCounting compiles the counters in; without it the search carries none of
// their cost.
template <bool kCounting>
class BlockSearch {
 public:
  BlockSearch(const SearchGeometry& geometry, int32_t row, int32_t column,
              const SearchPhase& phase, const SearchPyramids& pyramids,
              const SearchScratch& scratch, SearchCounters* counters)
      : g_(geometry),
        phase_(phase),
        layout_(level_layout(geometry)),
        kernels_(*geometry.kernels),
        candidate_(pyramids.candidate),
        candidate_pixels_(pyramids.reference_pixels != nullptr ? pyramids.candidate_pixels
                                                               : nullptr),
        narrow_sums_(pyramids.candidate_narrow_sums),
        narrow_quarters_(narrow_sums_ != nullptr ? pyramids.candidate_narrow_quarters : nullptr),
        levels_in_filter_(narrow_quarters_ != nullptr ? 2 : 1),
        cache_(scratch.reference_cache),
        pixel_cache_(scratch.reference_pixels),
        masks_(scratch.candidate_masks),
        tiled_(pyramids.candidate_tiled_sums),
        tiles_(narrow_quarters_ != nullptr || tiled_ != nullptr ? pyramids.candidate_quarter_tiles
                                                                 : nullptr),
        tile_masks_(scratch.tile_masks),
        finest_sum_level_(candidate_pixels_ != nullptr && geometry.top_level >= 2 ? 2 : 1),
        counters_(counters),
        tiled_reference_(tiled_ != nullptr && tiles_ != nullptr && candidate_pixels_ != nullptr &&
                                 pyramids.tiled_references != nullptr && !kCounting
                             ? pyramids.tiled_references +
                                   static_cast<size_t>(row / geometry.block_size) *
                                       (geometry.width / geometry.block_size) +
                                   column / geometry.block_size
                             : nullptr),
        reference_block_(tiled_reference_ != nullptr
                             ? pyramids.reference_pixels +
                                   static_cast<size_t>(row) * geometry.row_spacing + column
                             : nullptr) {
    // The tiled scan reads the block's sums made once a job, and its pixels
    // in place.
    if (tiled_reference_ != nullptr) return;
    if (candidate_pixels_ != nullptr)
      cache_reference_block_from_pixels(g_, pyramids.reference_pixels, row, column, layout_,
                                        cache_, pixel_cache_);
    else
      cache_reference_block(g_, pyramids.reference, row, column, layout_, cache_);
  }

  // The co-located block of the whole-pixel plane.
  void start_co_located(int32_t row, int32_t column) {
    best_ = {pixel_error(row, column), row * phase_.precision, column * phase_.precision, true};
  }

  // The best of the planes searched before this one.
  void start_from(const FoundMatch& carried, int32_t row, int32_t column) {
    const bool co_located =
        carried.row == row * phase_.precision && carried.column == column * phase_.precision;
    best_ = {carried.sad, carried.row, carried.column, co_located};
  }

  void try_seed(int32_t y, int32_t x, const SearchWindow& window) {
    if (!window.contains(y, x)) return;
    const int32_t error = pixel_error(y, x);
    if (best_.beaten_by(error, fine_row(y), fine_column(x)))
      best_ = {error, fine_row(y), fine_column(x), false};
  }

  void scan(const SearchWindow& window) {
    const int32_t width = window.last_column - window.first_column + 1;
    if (width <= 0 || window.last_row < window.first_row) return;
    if (kCounting) {
      counters_->window_positions +=
          static_cast<uint64_t>(width) * static_cast<uint64_t>(window.last_row - window.first_row + 1);
      counters_->fused_top_levels = levels_in_filter_ == 2;
    }
    if (tiled_reference_ != nullptr) {
      scan_tiled(window);
      return;
    }
    const int32_t block_sum = cache_[layout_.offset[g_.top_level]];
    if (tiles_ != nullptr) {
      scan_tiles(window, block_sum);
      return;
    }
    for (int32_t y = window.first_row; y <= window.last_row; ++y)
      scan_run(y, window.first_column, width, block_sum);
  }

  FoundMatch result() const { return {best_.row, best_.column, best_.error, work_}; }

 private:
  // A plane position in units of 1 / precision of a pixel.
  int32_t fine_row(int32_t y) const { return y * phase_.precision + phase_.fy; }
  int32_t fine_column(int32_t x) const { return x * phase_.precision + phase_.fx; }

  // Every level over the candidates (y, x + i), i < width.
  void scan_run(int32_t y, int32_t x, int32_t width, int32_t block_sum) {
    const int32_t top_level = g_.top_level;
    bool survivors = filter_row(y, x, width, block_sum) != 0;
    if (kCounting) count_level(top_level, width, survivors, width, true);
    for (int32_t k = top_level - levels_in_filter_; survivors && k >= finest_sum_level_; --k) {
      const uint32_t reaching = kCounting ? count_survivors(masks_, width) : 0;
      survivors = kernels_.level_filter(cache_ + layout_.offset[k], candidate_[k],
                                        g_.level_step[k], g_.block_size >> k, y, x, width,
                                        best_.rejection_bound(), masks_) != 0;
      if (kCounting) count_level(k, reaching, survivors, width, false);
    }
    if (survivors) compete(y, x, width);
  }

  // The window a row of tiles at a time: the tiles whose quarter bound cannot
  // come below the best are dropped whole, and the rows of the others are
  // scanned over each run of neighbouring tiles, in raster order. A dropped
  // candidate is one the row filter would drop later in the scan too, as the
  // bound only falls; the counts take it as dropped by the row filter.
  void scan_tiles(const SearchWindow& window, int32_t block_sum) {
    const QuarterTiles& t = *tiles_;
    const int32_t side = t.side;
    const int32_t first_tile = window.first_column / side;
    const int32_t tile_count = window.last_column / side - first_tile + 1;
    const int32_t width = window.last_column - window.first_column + 1;
    const int32_t* quarters = cache_ + layout_.offset[g_.top_level - 1];
    for (int32_t ty = window.first_row / side; ty * side <= window.last_row; ++ty) {
      const bool any = filter_tile_row(ty, first_tile, tile_count, quarters);
      const int32_t first_row = std::max(ty * side, window.first_row);
      const int32_t last_row = std::min(ty * side + side - 1, window.last_row);
      for (int32_t y = first_row; y <= last_row; ++y) {
        int32_t scanned = 0;
        for (int32_t run = any ? next_bit(tile_masks_, tile_count, 0, true) : tile_count;
             run < tile_count;) {
          // Runs a few tiles apart are scanned as one: a pass over a few more
          // candidates costs less than another call.
          int32_t end = next_bit(tile_masks_, tile_count, run, false);
          int32_t next = next_bit(tile_masks_, tile_count, end, true);
          while (next < tile_count && (next - end) * side <= kJoinedGap) {
            end = next_bit(tile_masks_, tile_count, next, false);
            next = next_bit(tile_masks_, tile_count, end, true);
          }
          const int32_t x = std::max((first_tile + run) * side, window.first_column);
          const int32_t last = std::min((first_tile + end) * side - 1, window.last_column);
          scan_run(y, x, last - x + 1, block_sum);
          scanned += last - x + 1;
          run = next;
        }
        if (kCounting) {
          counters_->reached[g_.top_level] += static_cast<uint64_t>(width - scanned);
          counters_->rejected[g_.top_level] += static_cast<uint64_t>(width - scanned);
        }
      }
    }
  }

  // The window a tile of 4 x 4 candidates at a time, on the tiled sums: each
  // row of tiles goes through the tile filter, each tile it leaves through
  // the sum levels in one pass, and the pixel errors of the candidates left
  // are compared with the best. The order of the comparisons does not
  // matter, since the best is the least under the tie rule's total order.
  void scan_tiled(const SearchWindow& window) {
    const TiledSums& sums = *tiled_;
    const uint16_t* reference = tiled_reference_->sums;
    const int32_t* quarters = tiled_reference_->quarters;
    const int32_t first_tile = window.first_column / kTileSide;
    const int32_t tile_count = window.last_column / kTileSide - first_tile + 1;
    for (int32_t ty = window.first_row / kTileSide; ty * kTileSide <= window.last_row; ++ty) {
      if (!filter_tile_row(ty, first_tile, tile_count, quarters)) continue;
      const uint32_t rows = lanes_of_rows(ty, window);
      for (int32_t i = next_bit(tile_masks_, tile_count, 0, true); i < tile_count;
           i = next_bit(tile_masks_, tile_count, i + 1, true)) {
        const int32_t tx = first_tile + i;
        const size_t tile = static_cast<size_t>(ty) * sums.spacing + tx;
        const uint32_t lanes = rows & lanes_of_columns(tx, window);
        for (uint32_t left = kernels_.tile_sum_filter(sums, tile, reference, lanes,
                                                      best_.rejection_bound());
             left != 0; left &= left - 1) {
          const int32_t lane = __builtin_ctz(left);
          const int32_t y = ty * kTileSide + lane / kTileSide;
          const int32_t x = tx * kTileSide + lane % kTileSide;
          const int32_t error =
              kernels_.pixel_error(reference_block_, static_cast<size_t>(g_.row_spacing),
                                   candidate_pixels_, static_cast<size_t>(g_.row_spacing),
                                   g_.block_size, y, x);
          if (best_.beaten_by(error, fine_row(y), fine_column(x)))
            best_ = {error, fine_row(y), fine_column(x), false};
        }
      }
    }
  }

  // The tile filter over `count` tiles of tile row ty from `first_tile`, into
  // the tile masks; false when no tile is left.
  bool filter_tile_row(int32_t ty, int32_t first_tile, int32_t count, const int32_t* quarters) {
    const QuarterTiles& t = *tiles_;
    const uint16_t* minimum[4];
    const uint16_t* maximum[4];
    for (int32_t k = 0; k < 4; ++k) {
      const size_t at = static_cast<size_t>(ty + (k / 2) * t.quarter_offset) * t.spacing +
                        first_tile + (k % 2) * t.quarter_offset;
      minimum[k] = t.minimum + at;
      maximum[k] = t.maximum + at;
    }
    return kernels_.tile_filter(minimum, maximum, count, quarters, best_.rejection_bound(),
                                tile_masks_) != 0;
  }

  // The lanes of a tile (bit 4 r + c) whose row, or column, the window holds.
  static uint32_t lanes_of_rows(int32_t ty, const SearchWindow& window) {
    uint32_t lanes = 0;
    for (int32_t r = 0; r < kTileSide; ++r) {
      const int32_t y = ty * kTileSide + r;
      if (y >= window.first_row && y <= window.last_row) lanes |= 0xFu << (kTileSide * r);
    }
    return lanes;
  }
  static uint32_t lanes_of_columns(int32_t tx, const SearchWindow& window) {
    const int32_t x = tx * kTileSide;
    if (x >= window.first_column && x + kTileSide - 1 <= window.last_column) return 0xFFFFu;
    uint32_t columns = 0;
    for (int32_t c = 0; c < kTileSide; ++c)
      if (x + c >= window.first_column && x + c <= window.last_column) columns |= 1u << c;
    return columns * 0x1111u;
  }

  // The first bit at or after `from` (below `count`) that is set (or clear
  // when `set` is false); `count` when there is none.
  static int32_t next_bit(const uint32_t* masks, int32_t count, int32_t from, bool set) {
    for (int32_t i = from; i < count;) {
      uint32_t word = masks[i / 32] ^ (set ? 0u : ~0u);
      word &= ~0u << (i % 32);
      if (word != 0) return std::min(count, (i / 32) * 32 + __builtin_ctz(word));
      i = (i / 32 + 1) * 32;
    }
    return count;
  }

  // Adds one level's pass over a candidate row to the counters.
  void count_level(int32_t level, uint32_t reaching, bool survivors, int32_t width,
                   bool row_filter) {
    const uint32_t left = survivors ? count_survivors(masks_, width) : 0;
    counters_->reached[level] += reaching;
    counters_->rejected[level] += reaching - left;
    if (row_filter) work_ += left;
  }

  // The whole-block filter over one candidate row, and with 16-bit quarter
  // sums the next level in the same pass; 0 when nothing survives.
  uint32_t filter_row(int32_t y, int32_t x, int32_t width, int32_t block_sum) {
    const int32_t top_level = g_.top_level;
    if (narrow_quarters_ != nullptr) {
      const int32_t half = g_.block_size / 2;
      const size_t upper = static_cast<size_t>(y) * g_.row_spacing + x;
      const size_t lower = upper + static_cast<size_t>(half) * g_.row_spacing;
      return kernels_.narrow_two_level_filter(narrow_sums_ + upper, narrow_quarters_ + upper,
                                              narrow_quarters_ + lower, half, width, block_sum,
                                              cache_ + layout_.offset[top_level - 1],
                                              best_.rejection_bound(), masks_);
    }
    if (narrow_sums_ != nullptr)
      return kernels_.narrow_filter(narrow_sums_ + static_cast<size_t>(y) * g_.row_spacing + x,
                                    width, block_sum, best_.rejection_bound(), masks_);
    return kernels_.filter(candidate_[top_level][y] + x, width, block_sum,
                           best_.rejection_bound(), masks_);
  }

  int32_t pixel_error(int32_t y, int32_t x) {
    int32_t error = 0;
    pixel_errors(y, x, 1, 0, &error);
    return error;
  }

  uint32_t pixel_errors(int32_t y, int32_t x, int32_t lanes, int32_t bound, int32_t* errors) {
    if (kCounting) counters_->pixel_sads += static_cast<uint64_t>(lanes);
    if (candidate_pixels_ != nullptr)
      return kernels_.pixel_errors(pixel_cache_, candidate_pixels_,
                                   static_cast<size_t>(g_.row_spacing), g_.block_size, y, x,
                                   lanes, bound, errors);
    return kernels_.level_errors(cache_ + layout_.offset[0], candidate_[0], 1, g_.block_size, y,
                                 x, lanes, bound, errors);
  }

  // The pixel errors of the row's remaining candidates, compared in raster
  // order against the current best.
  void compete(int32_t y, int32_t x, int32_t width) {
    int32_t errors[kCandidateLanes];
    for (int32_t word = 0; word * 32 < width; ++word) {
      for (uint32_t bits = masks_[word]; bits != 0;) {
        // The group of eight that holds the first remaining survivor.
        const int32_t part = __builtin_ctz(bits) / 8;
        const int32_t first = word * 32 + part * kCandidateLanes;
        uint32_t group = (bits >> (part * 8)) & 0xFF;
        bits &= ~(0xFFu << (part * 8));
        const int32_t lanes = std::min<int32_t>(kCandidateLanes, width - first);
        if (kCounting) {
          // Each survivor that reaches the pixels is rejected there unless it
          // becomes the best.
          const uint32_t reaching = static_cast<uint32_t>(__builtin_popcount(group));
          counters_->reached[0] += reaching;
          counters_->rejected[0] += reaching;
        }
        group &= pixel_errors(y, x + first, lanes, best_.rejection_bound(), errors);
        for (; group != 0; group &= group - 1) {
          const int32_t lane = __builtin_ctz(group);
          const int32_t column = x + first + lane;
          if (best_.beaten_by(errors[lane], fine_row(y), fine_column(column))) {
            best_ = {errors[lane], fine_row(y), fine_column(column), false};
            if (kCounting) --counters_->rejected[0];
          }
        }
      }
    }
  }

  const SearchGeometry& g_;
  const SearchPhase phase_;
  const LevelLayout layout_;
  const SearchKernels& kernels_;
  const SumPyramid candidate_;
  const uint8_t* const candidate_pixels_;
  const uint16_t* const narrow_sums_;
  const uint16_t* const narrow_quarters_;
  const int32_t levels_in_filter_;  // sum-pyramid levels the row filter checks
  int32_t* const cache_;
  uint8_t* const pixel_cache_;
  uint32_t* const masks_;
  const TiledSums* const tiled_;
  const QuarterTiles* const tiles_;
  uint32_t* const tile_masks_;
  const int32_t finest_sum_level_;
  SearchCounters* const counters_;
  const TiledReference* const tiled_reference_;  // null unless the scan is tiled
  const uint8_t* const reference_block_;          // the same
  Best best_{};
  uint32_t work_ = 0;
};

}  // namespace

// Computed in 64 bits: the centre is the caller's and may be extreme.
SearchWindow clamped_window(const SearchGeometry& g, int32_t centre_row, int32_t centre_column) {
  const int64_t range = g.search_range;
  SearchWindow window;
  window.first_row = static_cast<int32_t>(std::max<int64_t>(0, centre_row - range));
  window.last_row =
      static_cast<int32_t>(std::min<int64_t>(g.height - g.block_size, centre_row + range));
  window.first_column = static_cast<int32_t>(std::max<int64_t>(0, centre_column - range));
  window.last_column =
      static_cast<int32_t>(std::min<int64_t>(g.width - g.block_size, centre_column + range));
  return window;
}

FoundMatch bsp_search_window(const SearchGeometry& geometry, int32_t row, int32_t column,
                             const SearchWindow& window, const SearchPyramids& pyramids,
                             const SearchScratch& scratch, SearchCounters* counters,
                             const int32_t* seed_row, const int32_t* seed_column) {
  const auto run = [&](auto& search) {
    search.start_co_located(row, column);
    if (seed_row != nullptr) search.try_seed(*seed_row, *seed_column, window);
    search.scan(window);
    return search.result();
  };
  if (counters != nullptr) {
    BlockSearch<true> search(geometry, row, column, kWholePixels, pyramids, scratch, counters);
    return run(search);
  }
  BlockSearch<false> search(geometry, row, column, kWholePixels, pyramids, scratch, nullptr);
  return run(search);
}

// Columns (or rows) of a phase plane whose displaced block stays inside the
// picture and within range: a block moved by a fraction more than the
// plane's position needs one more sample beyond it.
SearchWindow phase_window(const SearchGeometry& g, int32_t row, int32_t column,
                          const SearchPhase& phase) {
  SearchWindow window = clamped_window(g, row, column);
  const auto last_with_fraction = [&](int32_t last, int32_t position, int32_t extent) {
    const int64_t in_range = static_cast<int64_t>(position) + g.search_range - 1;
    return static_cast<int32_t>(
        std::min<int64_t>(last, std::min<int64_t>(in_range, extent - g.block_size - 1)));
  };
  if (phase.fy != 0) window.last_row = last_with_fraction(window.last_row, row, g.height);
  if (phase.fx != 0)
    window.last_column = last_with_fraction(window.last_column, column, g.width);
  return window;
}

void bsp_search_phase(const SearchGeometry& geometry, int32_t row, int32_t column,
                      const SearchPhase& phase, const SearchPyramids& pyramids,
                      const SearchScratch& scratch, SearchCounters* counters, FoundMatch& best) {
  const SearchWindow window = phase_window(geometry, row, column, phase);
  const auto run = [&](auto& search) {
    search.start_from(best, row, column);
    search.scan(window);
    const uint32_t work = best.work;
    best = search.result();
    best.work += work;
  };
  if (counters != nullptr) {
    BlockSearch<true> search(geometry, row, column, phase, pyramids, scratch, counters);
    run(search);
  } else {
    BlockSearch<false> search(geometry, row, column, phase, pyramids, scratch, nullptr);
    run(search);
  }
}

void MotionEngine::bsp_search(int32_t row, int32_t column, int32_t& found_row,
                              int32_t& found_column, SumPyramid reference, SumPyramid candidate) {
  bsp_search_around(row, column, row, column, found_row, found_column, reference, candidate);
}

void MotionEngine::bsp_search_around(int32_t row, int32_t column, int32_t centre_row,
                                     int32_t centre_column, int32_t& found_row,
                                     int32_t& found_column, SumPyramid reference,
                                     SumPyramid candidate) {
  if (!engine_initialized || reference == nullptr || candidate == nullptr) return;
  const SearchGeometry g = geometry();
  const FoundMatch match =
      bsp_search_window(g, row, column, clamped_window(g, centre_row, centre_column),
                        {reference, candidate, nullptr, nullptr, nullptr, nullptr}, *scratch(0),
                        nullptr);
  found_row = match.row;
  found_column = match.column;
}

}  // namespace quenby
