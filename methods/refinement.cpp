/*
 * Refines whole-pixel block vectors to half or quarter pixels by scoring a few positions around
 * each. PhasePlanes::Build has to run first: it interpolates the searched picture into one plane
 * per sub-pixel phase, so scoring a position later is a block comparison within a single plane.
 * RefineField walks the block grid and RefineToFractions does the search, dropping positions with
 * InFractionalWindow and scoring the rest with FractionalCost. Start vectors are in pixels,
 * refined ones in steps of 1 / precision pixel.
 */
#include "methods/refinement.h"

#include <algorithm>
#include <cstdlib>

#include "engine/interpolation.h"

namespace {

// S8, in the order that decides ties.
const int32_t kSquare[8][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0},
                               {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

// Rounds down rather than towards zero, so the phase left over stays in 0 .. precision - 1: step
// -1 at precision 4 is pixel -1, phase 3.
int32_t FloorDiv(int32_t steps, int32_t precision) {
  return steps >= 0 ? steps / precision : -((-steps + precision - 1) / precision);
}

}  // namespace

bool InFractionalWindow(const PhasePlanes& planes, int32_t block, int32_t range, int32_t x,
                        int32_t y, int32_t dx, int32_t dy) {
  const int32_t p = planes.Precision();
  if (std::abs(dx) > p * range || std::abs(dy) > p * range) return false;
  const int32_t first_x = p * x + dx;
  const int32_t first_y = p * y + dy;
  // At precision 4, width 16 and block 8 at x = 8, dx = 1 puts the last sample at step 61, past
  // the last pixel's 60, and is refused.
  return first_x >= 0 && first_y >= 0 && first_x + p * (block - 1) <= p * (planes.Width() - 1) &&
         first_y + p * (block - 1) <= p * (planes.Height() - 1);
}

int32_t FractionalCost(const PhasePlanes& planes, const uint8_t* blocks, int32_t block, int32_t x,
                       int32_t y, int32_t dx, int32_t dy, quenby::Cost cost) {
  const int32_t p = planes.Precision();
  // For x = 8 and dx = -3 at precision 4 the position is step 29: column 7 in the plane of phase
  // 1.
  const int32_t column = FloorDiv(p * x + dx, p);
  const int32_t row = FloorDiv(p * y + dy, p);
  const uint8_t* plane = planes.Plane(p * x + dx - p * column, p * y + dy - p * row);
  const int32_t width = planes.Width();
  if (cost != quenby::Cost::sad) {
    std::vector<uint8_t> pixels(static_cast<size_t>(block) * block);
    for (int32_t m = 0; m < block; ++m)
      std::copy_n(blocks + static_cast<size_t>(y + m) * width + x, block,
                  pixels.data() + static_cast<size_t>(m) * block);
    return quenby::match_cost(cost, pixels.data(), plane, width, block, row, column);
  }
  int32_t sad = 0;
  for (int32_t m = 0; m < block; ++m) {
    const uint8_t* a = blocks + static_cast<size_t>(y + m) * width + x;
    const uint8_t* b = plane + static_cast<size_t>(row + m) * width + column;
    for (int32_t n = 0; n < block; ++n) sad += std::abs(a[n] - b[n]);
  }
  return sad;
}

void PhasePlanes::Build(const uint8_t* image, int32_t width, int32_t height, int32_t precision) {
  precision_ = precision;
  width_ = width;
  height_ = height;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> b(pixels), h(pixels), j(pixels);
  std::vector<int16_t> taps(pixels);
  const quenby::HalfSamplePlanes half = {b.data(), h.data(), j.data(), taps.data()};
  const quenby::SampleRect whole = {0, height, 0, width};
  quenby::prepare_half_samples(image, width, height, whole, half);
  planes_.assign(static_cast<size_t>(precision * precision), std::vector<uint8_t>(pixels));
  // Offsets are passed in quarters, so precision must be 1, 2 or 4; at precision 2, fx = 1 becomes
  // 2 quarters. The index has to match the one Plane() computes.
  for (int32_t fy = 0; fy < precision; ++fy)
    for (int32_t fx = 0; fx < precision; ++fx)
      quenby::interpolate_quarter_plane(image, half, width, height, fx * (4 / precision),
                                        fy * (4 / precision), whole,
                                        planes_[static_cast<size_t>(fy * precision + fx)].data());
}

FractionalVector RefineToFractions(const PhasePlanes& searched, const uint8_t* blocks,
                                   int32_t block, int32_t range, int32_t x, int32_t y,
                                   MethodVector start, std::vector<FractionalCheck>* checks,
                                   quenby::Cost cost) {
  const int32_t p = searched.Precision();
  FractionalVector best = {p * start.dx, p * start.dy, 0};
  best.sad = FractionalCost(searched, blocks, block, x, y, best.dx, best.dy, cost);
  int32_t round = 1;
  // Precision 1 gives step 0, so no round runs and the start comes back with its cost.
  for (int32_t step = p / 2; step >= 1; step /= 2, ++round) {
    // The centre stays fixed for the whole round; a better neighbour only moves the next one.
    const FractionalVector centre = best;
    for (const auto& offset : kSquare) {
      const int32_t dx = centre.dx + step * offset[0];
      const int32_t dy = centre.dy + step * offset[1];
      if (!InFractionalWindow(searched, block, range, x, y, dx, dy)) continue;
      if (checks != nullptr) checks->push_back({dx, dy, round});
      const int32_t sad = FractionalCost(searched, blocks, block, x, y, dx, dy, cost);
      if (sad < best.sad) best = {dx, dy, sad};
    }
  }
  return best;
}

RefinedField RefineField(const PhasePlanes& searched, const uint8_t* blocks, int32_t block,
                         int32_t range, const std::vector<MethodVector>& start,
                         quenby::Cost cost) {
  RefinedField field;
  std::vector<FractionalCheck> checks;
  size_t k = 0;
  // k pairs blocks with start vectors in raster order, and a short `start` ends the field early.
  for (int32_t y = 0; y + block <= searched.Height(); y += block)
    for (int32_t x = 0; x + block <= searched.Width() && k < start.size(); x += block, ++k) {
      checks.clear();
      field.vectors.push_back(
          RefineToFractions(searched, blocks, block, range, x, y, start[k], &checks, cost));
      field.checks.push_back(static_cast<uint32_t>(checks.size()));
    }
  return field;
}
