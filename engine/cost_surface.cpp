// One block's cost surface. The window and the tie rule are the exact
// search's; only the way of scoring differs: SAD eight candidates at a time
// through the search's pixel kernel, SATD from transforms shared between
// candidates, SSD with the engine's own cost.
#include "engine/cost_surface.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#include "engine/internal.h"

namespace quenby {
namespace {

// What the fast pixel kernel may read past a candidate row's last pixel.
constexpr int32_t kKernelPadding = 32;
// Past this the surface alone would take gigabytes.
constexpr int32_t kLargestSurfaceRange = 8192;
// Transform entries kept for SATD (64 MB); a larger region is scored block
// by block.
constexpr size_t kLargestTransforms = size_t{32} << 20;

// Every SAD of the window into `surface`: the searched region is copied
// once into the scratch with the kernel's padding, so that the kernel may
// read whole lanes at the window's right edge.
void score_sads(const uint8_t* searched, int32_t width, const SearchWindow& window,
                CostSurface& surface, size_t reference_bytes) {
  const int32_t block = surface.block;
  const int32_t columns = window.last_column - window.first_column + block;
  const int32_t rows = window.last_row - window.first_row + block;
  const size_t stride = static_cast<size_t>(columns) + kKernelPadding;
  uint8_t* const reference = surface.scratch.data();
  uint8_t* const region = reference + reference_bytes;
  for (int32_t m = 0; m < rows; ++m)
    std::copy_n(searched + static_cast<size_t>(window.first_row + m) * width + window.first_column,
                columns, region + static_cast<size_t>(m) * stride);
  const SearchKernels& kernels = active_search_kernels();
  const int32_t side = surface.side();
  for (int32_t v = window.first_row; v <= window.last_row; ++v) {
    const size_t row = static_cast<size_t>(v - surface.y + surface.range) * side;
    for (int32_t u = window.first_column; u <= window.last_column; u += kCandidateLanes) {
      const int32_t lanes = std::min(kCandidateLanes, window.last_column - u + 1);
      kernels.pixel_errors(reference, region, stride, block, v - window.first_row,
                           u - window.first_column, lanes, std::numeric_limits<int32_t>::max(),
                           surface.costs.data() + row + (u - surface.x + surface.range));
    }
  }
}

// H S H^T of the 4 x 4 square at `pixels`, H the SATD's Hadamard matrix, in
// the order of the engine's transform. Linear: the transform of a difference
// is the difference of the transforms, so each square of the searched region
// is transformed once for all the candidates that cover it.
void hadamard_4x4(const uint8_t* pixels, size_t stride, int16_t* out) {
  int32_t rows[4][4];
  for (int32_t i = 0; i < 4; ++i) {
    const uint8_t* p = pixels + static_cast<size_t>(i) * stride;
    const int32_t a = p[0] + p[1], b = p[0] - p[1], c = p[2] + p[3], e = p[2] - p[3];
    rows[i][0] = a + c;
    rows[i][1] = b + e;
    rows[i][2] = a - c;
    rows[i][3] = b - e;
  }
  for (int32_t j = 0; j < 4; ++j) {
    const int32_t a = rows[0][j] + rows[1][j], b = rows[0][j] - rows[1][j];
    const int32_t c = rows[2][j] + rows[3][j], e = rows[2][j] - rows[3][j];
    out[4 * j] = static_cast<int16_t>(a + c);
    out[4 * j + 1] = static_cast<int16_t>(b + e);
    out[4 * j + 2] = static_cast<int16_t>(a - c);
    out[4 * j + 3] = static_cast<int16_t>(b - e);
  }
}

// Magnitudes of at most 8160 that 16-bit lanes add up before they overflow.
constexpr int32_t kTermsPerLaneSum = 8;

// Every SATD of the window from the transforms of the reference's sub-blocks
// and of every 4 x 4 square of the searched region. A sub-block's sum of
// magnitudes is always even (the coefficients add up to 16 times the corner
// difference), so halving the whole sum once equals halving each. The
// region's coefficients lie one plane per coefficient and row, so that a
// row of candidates adds one coefficient's magnitudes side by side.
void score_satds(const uint8_t* searched, int32_t width, const SearchWindow& window,
                 CostSurface& surface) {
  const int32_t block = surface.block;
  const int32_t squares = block / 4;
  const int32_t candidates = window.last_column - window.first_column + 1;
  const int32_t columns = candidates + block - 4;
  const int32_t rows = window.last_row - window.first_row + block - 3;
  int16_t* const reference = surface.transforms.data();
  int16_t* const region = reference + static_cast<size_t>(squares) * squares * 16;
  uint16_t* const lanes =
      reinterpret_cast<uint16_t*>(region + static_cast<size_t>(rows) * 16 * columns);
  const uint8_t* const pixels = surface.scratch.data();
  for (int32_t a = 0; a < squares; ++a)
    for (int32_t b = 0; b < squares; ++b)
      hadamard_4x4(pixels + static_cast<size_t>(4 * a) * block + 4 * b, block,
                   reference + (static_cast<size_t>(a) * squares + b) * 16);
  int16_t square[16];
  for (int32_t m = 0; m < rows; ++m)
    for (int32_t n = 0; n < columns; ++n) {
      hadamard_4x4(
          searched + static_cast<size_t>(window.first_row + m) * width + window.first_column + n,
          width, square);
      for (int32_t k = 0; k < 16; ++k)
        region[(static_cast<size_t>(m) * 16 + k) * columns + n] = square[k];
    }
  const int32_t side = surface.side();
  for (int32_t v = window.first_row; v <= window.last_row; ++v) {
    int32_t* const totals = surface.costs.data() +
                            static_cast<size_t>(v - surface.y + surface.range) * side +
                            (window.first_column - surface.x + surface.range);
    std::fill_n(totals, candidates, 0);
    std::fill_n(lanes, candidates, 0);
    int32_t terms = 0;
    for (int32_t a = 0; a < squares; ++a) {
      const size_t m = static_cast<size_t>(v - window.first_row + 4 * a);
      for (int32_t b = 0; b < squares; ++b)
        for (int32_t k = 0; k < 16; ++k) {
          const int16_t r = reference[(static_cast<size_t>(a) * squares + b) * 16 + k];
          const int16_t* plane = region + (m * 16 + k) * columns + 4 * b;
          // Coefficients lie within +/- 4080: a difference fits 16 bits.
          for (int32_t u = 0; u < candidates; ++u) {
            const int16_t d = static_cast<int16_t>(r - plane[u]);
            lanes[u] = static_cast<uint16_t>(lanes[u] + static_cast<uint16_t>(d < 0 ? -d : d));
          }
          if (++terms == kTermsPerLaneSum) {
            for (int32_t u = 0; u < candidates; ++u) totals[u] += lanes[u];
            std::fill_n(lanes, candidates, 0);
            terms = 0;
          }
        }
    }
    for (int32_t u = 0; u < candidates; ++u) totals[u] = (totals[u] + lanes[u]) >> 1;
  }
}

}  // namespace

int32_t CostSurface::maximum() const {
  int32_t largest = kAbsent;
  for (int32_t c : costs) largest = std::max(largest, c);
  return largest;
}

EngineStatus compute_cost_surface(Cost cost, const uint8_t* blocks, const uint8_t* searched,
                                  int32_t width, int32_t height, int32_t block, int32_t range,
                                  int32_t x, int32_t y, CostSurface& surface) {
  if (range < 0)
    return {EngineError::negative_search_range, "The search range must be 0 or more.\n"};
  if (range > kLargestSurfaceRange)
    return {EngineError::surface_too_large, "A cost surface needs a search range up to 8192.\n"};
  // The transform takes whole 4 x 4 sub-blocks.
  if (cost == Cost::satd && (block < 4 || block % 4 != 0))
    return {EngineError::satd_block_too_small,
            "SATD needs blocks of 4 x 4 pixels or more, a multiple of 4 on a side.\n"};
  if (block <= 0 || x < 0 || y < 0 || static_cast<int64_t>(x) + block > width ||
      static_cast<int64_t>(y) + block > height)
    return {EngineError::block_outside_image, "The block does not lie inside the picture.\n"};

  const int32_t side = 2 * range + 1;
  const SearchGeometry geometry = {width, height, block, 0, range, nullptr, width, nullptr};
  const SearchWindow window = clamped_window(geometry, y, x);
  const size_t reference_bytes = static_cast<size_t>(block) * block;
  const size_t region_columns = static_cast<size_t>(window.last_column - window.first_column) + block;
  const size_t region_rows = static_cast<size_t>(window.last_row - window.first_row) + block;
  const size_t region_bytes =
      cost == Cost::sad ? (region_columns + kKernelPadding) * region_rows + kKernelPadding : 0;
  // SATD from shared transforms, unless the region's would be too large to keep.
  const size_t squares = static_cast<size_t>(block / 4) * (block / 4);
  // The reference's and the region's coefficients, then one 16-bit lane per
  // candidate of a row.
  const size_t transform_entries =
      cost == Cost::satd
          ? (squares + (region_columns - 3) * (region_rows - 3)) * 16 + region_columns - block + 1
          : 0;
  const bool shared_transforms = transform_entries > 0 && transform_entries <= kLargestTransforms;
  try {
    // All only grow: the next block of the same size allocates nothing.
    surface.costs.assign(static_cast<size_t>(side) * side, CostSurface::kAbsent);
    surface.scratch.resize(std::max(surface.scratch.size(), reference_bytes + region_bytes));
    if (shared_transforms)
      surface.transforms.resize(std::max(surface.transforms.size(), transform_entries));
    surface.ties.reserve(surface.costs.size());
  } catch (const std::bad_alloc&) {
    return {EngineError::out_of_memory, "compute_cost_surface(): malloc error.\n"};
  }
  surface.x = x;
  surface.y = y;
  surface.block = block;
  surface.range = range;
  surface.cost = cost;

  uint8_t* const reference = surface.scratch.data();
  for (int32_t m = 0; m < block; ++m)
    std::copy_n(blocks + static_cast<size_t>(y + m) * width + x, block,
                reference + static_cast<size_t>(m) * block);
  if (cost == Cost::sad) {
    score_sads(searched, width, window, surface, reference_bytes);
  } else if (shared_transforms) {
    score_satds(searched, width, window, surface);
  } else {
    for (int32_t v = window.first_row; v <= window.last_row; ++v)
      for (int32_t u = window.first_column; u <= window.last_column; ++u)
        surface.costs[static_cast<size_t>(v - y + range) * side + u - x + range] =
            cost_of_block(cost, reference, searched, width, block, v, u);
  }

  surface.minimum = std::numeric_limits<int32_t>::max();
  for (int32_t c : surface.costs)
    if (c != CostSurface::kAbsent) surface.minimum = std::min(surface.minimum, c);
  surface.ties.clear();
  for (int32_t dy = -range; dy <= range; ++dy)
    for (int32_t dx = -range; dx <= range; ++dx)
      if (surface.costs[static_cast<size_t>(dy + range) * side + dx + range] == surface.minimum)
        surface.ties.push_back({dx, dy});
  // The co-located block is always in the window, so there is a least cost.
  surface.best = surface.at(0, 0) == surface.minimum ? SurfaceCell{0, 0} : surface.ties.front();
  return {};
}

}  // namespace quenby
