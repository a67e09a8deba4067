// The block sums of a phase plane in tiles of 4 x 4 positions (see TiledSums),
// for the search of 8 x 8 and 16 x 16 blocks: the 4 x 4 sums, for 16 x 16
// blocks the 8 x 8 sums as four tiles of them, and the least and greatest
// quarter-block sum of every tile for the tile filter. The search adds a
// block's sum up from its quarters.
#include <algorithm>
#include <cstring>

#include "engine/internal.h"

namespace quenby {
namespace {

constexpr int32_t kTileSide = 4;

// Tile rows a thread takes at a time.
constexpr int32_t kTileRowRun = 4;

int32_t tiles_across(int32_t extent) { return (extent + kTileSide - 1) / kTileSide + 2; }

// Columns one pass of a tile row takes, on the stack: a whole number of tiles.
constexpr int32_t kColumnRun = 1024;

// Row r of the tile row ty of 4 x 4 sums: the sums at (4 ty + r, x) for every
// x the row's tiles hold, 0 where the square would leave the plane.
QUENBY_WITH_AVX2_CLONE
void four_by_four_tile_row_part(const uint8_t* plane, int32_t width, int32_t height, int32_t ty,
                                int32_t r, int32_t spacing, uint16_t* __restrict tile_row) {
  const int32_t y = ty * kTileSide + r;
  const int32_t positions = spacing * kTileSide;
  // Squares start at x <= width - 4, and only in rows y <= height - 4.
  const bool inside = y <= height - 4;
  const int32_t defined_end = inside ? std::max(width - 3, 0) : 0;
  const uint8_t* __restrict r0 = inside ? plane + static_cast<size_t>(y) * width : plane;
  const uint8_t* __restrict r1 = inside ? r0 + width : plane;
  const uint8_t* __restrict r2 = inside ? r1 + width : plane;
  const uint8_t* __restrict r3 = inside ? r2 + width : plane;
  for (int32_t x0 = 0; x0 < positions; x0 += kColumnRun) {
    const int32_t n = std::min(kColumnRun, positions - x0);
    const int32_t defined = std::clamp(defined_end - x0, 0, n);
    uint16_t columns[kColumnRun + 3];
    uint16_t line[kColumnRun];
    for (int32_t i = 0; i < (defined > 0 ? defined + 3 : 0); ++i)
      columns[i] = static_cast<uint16_t>(r0[x0 + i] + r1[x0 + i] + r2[x0 + i] + r3[x0 + i]);
    for (int32_t i = 0; i < defined; ++i)
      line[i] = static_cast<uint16_t>(columns[i] + columns[i + 1] + columns[i + 2] + columns[i + 3]);
    std::fill(line + defined, line + n, uint16_t{0});
    uint16_t* out = tile_row + static_cast<size_t>(x0 / kTileSide) * kTileLanes + r * kTileSide;
    for (int32_t i = 0; i < n; i += kTileSide, out += kTileLanes)
      std::memcpy(out, line + i, kTileSide * sizeof(uint16_t));
  }
}

// Each tile of `out` is the sum of four tiles of `below`: the tile itself,
// `step` tiles right, `step` tile rows down and both. Tiles whose parts would
// lie past the plane's last row or column are 0.
QUENBY_WITH_AVX2_CLONE
void doubled_tile_row(const uint16_t* __restrict below, int32_t spacing, int32_t rows,
                      int32_t step, int32_t ty, uint16_t* __restrict out) {
  uint16_t* __restrict row = out + static_cast<size_t>(ty) * spacing * kTileLanes;
  if (ty + step >= rows) {
    std::fill(row, row + static_cast<size_t>(spacing) * kTileLanes, uint16_t{0});
    return;
  }
  const uint16_t* __restrict top = below + static_cast<size_t>(ty) * spacing * kTileLanes;
  const uint16_t* __restrict bottom = top + static_cast<size_t>(step) * spacing * kTileLanes;
  const int32_t inner = (spacing - step) * kTileLanes;
  const int32_t offset = step * kTileLanes;
  for (int32_t i = 0; i < inner; ++i)
    row[i] = static_cast<uint16_t>(top[i] + top[i + offset] + bottom[i] + bottom[i + offset]);
  std::fill(row + inner, row + static_cast<size_t>(spacing) * kTileLanes, uint16_t{0});
}

// The least and greatest of each of `columns` tiles, 0 past them up to `spacing`.
QUENBY_WITH_AVX2_CLONE
void tile_extremes_row(const uint16_t* __restrict tile_row, int32_t columns, int32_t spacing,
                       uint16_t* __restrict least, uint16_t* __restrict greatest) {
  for (int32_t tx = 0; tx < columns; ++tx) {
    const uint16_t* tile = tile_row + static_cast<size_t>(tx) * kTileLanes;
    uint16_t low = tile[0];
    uint16_t high = tile[0];
    for (int32_t i = 1; i < kTileLanes; ++i) {
      low = std::min(low, tile[i]);
      high = std::max(high, tile[i]);
    }
    least[tx] = low;
    greatest[tx] = high;
  }
  std::fill(least + columns, least + spacing, uint16_t{0});
  std::fill(greatest + columns, greatest + spacing, uint16_t{0});
}

}  // namespace

size_t tiled_sum_plane_bytes(int32_t width, int32_t height, int32_t block) {
  if ((block != 8 && block != 16) || width < block || height < block) return 0;
  return saturating_product(
      saturating_product(static_cast<size_t>(tiles_across(width)),
                         static_cast<size_t>(tiles_across(height))),
      kTileLanes * sizeof(uint16_t));
}

bool MotionEngine::build_tiled_sums_in_parallel(const uint8_t* plane, TiledSums& sums,
                                                QuarterTiles& tiles) {
  if (tiled_fours_ == nullptr || quarter_tile_min_ == nullptr) return false;
  const int32_t spacing = tiles_across(image_width);
  const int32_t rows = tiles_across(image_height);
  const bool large = block_size == 16;
  sums = {large ? tiled_quarters_ : tiled_fours_, large ? tiled_fours_ : nullptr, spacing,
          large ? 2 : 1};

  // The least and greatest quarter sum of every tile, made in the pass that
  // makes the quarter sums.
  const int32_t quarter_side = block_size / 2;
  tiles = {quarter_tile_min_, quarter_tile_max_, kTileSide, sums.quarter_step,
           (image_height - quarter_side) / kTileSide + 1,
           (image_width - quarter_side) / kTileSide + 1,
           (image_width - quarter_side) / kTileSide + 1 + kTileRowPadding};
  const auto extremes = [&](int32_t ty) {
    if (ty >= tiles.rows) return;
    tile_extremes_row(sums.quarters + static_cast<size_t>(ty) * spacing * kTileLanes,
                      tiles.columns, tiles.spacing,
                      quarter_tile_min_ + static_cast<size_t>(ty) * tiles.spacing,
                      quarter_tile_max_ + static_cast<size_t>(ty) * tiles.spacing);
  };
  auto four_rows = [&](int32_t first, int32_t end) {
    for (int32_t ty = first; ty < end; ++ty) {
      for (int32_t r = 0; r < kTileSide; ++r)
        four_by_four_tile_row_part(plane, image_width, image_height, ty, r, spacing,
                                   tiled_fours_ + static_cast<size_t>(ty) * spacing * kTileLanes);
      if (!large) extremes(ty);
    }
  };
  for_row_runs_in_parallel(*this, rows, kTileRowRun, four_rows);
  if (!large) return true;
  // The quarters read the next row of tiles too: the threads meet first.
  auto quarter_rows = [&](int32_t first, int32_t end) {
    for (int32_t ty = first; ty < end; ++ty) {
      doubled_tile_row(tiled_fours_, spacing, rows, 1, ty, tiled_quarters_);
      extremes(ty);
    }
  };
  for_row_runs_in_parallel(*this, rows, kTileRowRun, quarter_rows);
  return true;
}

void MotionEngine::build_tiled_references_in_parallel(const unsigned char* image) {
  if (tiled_references_ == nullptr) return;
  const int32_t columns = image_width / block_size;
  const int32_t side = block_size / kTileSide;  // 4 x 4 squares along a side
  auto block_rows = [&](int32_t first, int32_t end) {
    for (int32_t row = first; row < end; ++row)
      for (int32_t column = 0; column < columns; ++column) {
        const unsigned char* pixels =
            image + static_cast<size_t>(row) * block_size * image_width + column * block_size;
        int32_t fours[4][4] = {};
        for (int32_t y = 0; y < block_size; ++y)
          for (int32_t x = 0; x < block_size; ++x)
            fours[y / kTileSide][x / kTileSide] += pixels[static_cast<size_t>(y) * image_width + x];
        TiledReference& out = tiled_references_[static_cast<size_t>(row) * columns + column];
        const int32_t half = side / 2;
        int32_t block_sum = 0;
        for (int32_t k = 0; k < 4; ++k) {
          int32_t quarter = 0;
          for (int32_t m = 0; m < half; ++m)
            for (int32_t n = 0; n < half; ++n) quarter += fours[(k / 2) * half + m][(k % 2) * half + n];
          out.quarters[k] = quarter;
          out.sums[1 + k] = static_cast<uint16_t>(quarter);
          block_sum += quarter;
        }
        out.sums[0] = static_cast<uint16_t>(block_sum);
        for (int32_t k = 0; k < 16; ++k)
          out.sums[5 + k] = static_cast<uint16_t>(side == 4 ? fours[k / 4][k % 4] : 0);
      }
  };
  for_row_runs_in_parallel(*this, image_height / block_size, 1, block_rows);
}

}  // namespace quenby
