#include "pipeline/search_stats.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "engine/engine.h"
#include "pipeline/pipeline.h"

namespace {

struct Window {
  int32_t firstRow, lastRow, firstColumn, lastColumn;
};

Window SearchWindowAround(int32_t row, int32_t column) {
  const int64_t range = search_range;
  Window window;
  window.firstRow = static_cast<int32_t>(std::max<int64_t>(0, row - range));
  window.lastRow = static_cast<int32_t>(std::min<int64_t>(image_height - block_size, row + range));
  window.firstColumn = static_cast<int32_t>(std::max<int64_t>(0, column - range));
  window.lastColumn =
      static_cast<int32_t>(std::min<int64_t>(image_width - block_size, column + range));
  return window;
}

// Error at pyramid level k between the reference block at (row, column) and
// the candidate at (y, x): the sum of absolute differences of their
// (B >> k)^2 level-k sums, taken every 2^k pixels.
int64_t LevelError(SumPyramid reference, SumPyramid candidate, int32_t k, int32_t row,
                   int32_t column, int32_t y, int32_t x) {
  const int32_t step = level_step[k];
  const int32_t side = block_size >> k;
  int64_t sum = 0;
  for (int32_t m = 0; m < side; ++m) {
    const int32_t* r = reference[k][row + m * step] + column;
    const int32_t* c = candidate[k][y + m * step] + x;
    for (int32_t n = 0; n < side; ++n) sum += std::abs(r[n * step] - c[n * step]);
  }
  return sum;
}

int64_t Squared(int64_t side) { return side * side; }

// Index into stats.levels (coarsest first) of pyramid level k.
size_t Slot(int32_t k) { return static_cast<size_t>(top_level - k); }

// One block's search, counted. Returns its displacement.
void ReplayBlock(SumPyramid reference, SumPyramid candidate, int32_t row, int32_t column,
                 SearchStats& stats, int32_t& foundRow, int32_t& foundColumn) {
  const Window window = SearchWindowAround(row, column);
  foundRow = row;
  foundColumn = column;
  int64_t best = LevelError(reference, candidate, 0, row, column, row, column);
  stats.absoluteDifferences += Squared(block_size);
  for (int32_t y = window.firstRow; y <= window.lastRow; ++y) {
    for (int32_t x = window.firstColumn; x <= window.lastColumn; ++x) {
      ++stats.windowPositions;
      int64_t error = 0;
      bool passed = true;
      for (int32_t k = top_level; k >= 0 && passed; --k) {
        LevelCount& count = stats.levels[Slot(k)];
        ++count.reached;
        stats.absoluteDifferences += Squared(count.side);
        error = LevelError(reference, candidate, k, row, column, y, x);
        const bool holdsTheBest = k == top_level && y == foundRow && x == foundColumn;
        if (error >= best || holdsTheBest) {
          ++count.rejected;
          passed = false;
        }
      }
      if (!passed) continue;
      ++stats.improvements;
      best = error;
      foundRow = y;
      foundColumn = x;
    }
  }
}

// Mirrors estimate_motion_field's low-texture rule: with a non-zero threshold
// the blocks' deviations are measured on image 1, and blocks below it are
// skipped unless every block has the same deviation (nothing was rescaled).
std::vector<bool> SkippedBlocks(const unsigned char* image1, float threshold) {
  std::vector<float> deviations;
  if (threshold != 0.0f) {
    compute_deviation_map(image1, deviation_map);
    for (int32_t y = 0; y + block_size <= image_height; y += block_size)
      for (int32_t x = 0; x + block_size <= image_width; x += block_size)
        deviations.push_back(deviation_map[static_cast<size_t>(y) * image_width + x]);
  }
  std::vector<bool> skipped(deviations.size(), false);
  const bool rescaled = !deviations.empty() &&
                        std::any_of(deviations.begin(), deviations.end(),
                                    [&](float d) { return d != deviations.front(); });
  if (rescaled)
    for (size_t i = 0; i < deviations.size(); ++i) skipped[i] = deviations[i] < threshold;
  return skipped;
}

}  // namespace

double SearchStats::WorkShare() const {
  if (exhaustiveDifferences == 0) return 0.0;
  return static_cast<double>(absoluteDifferences) / static_cast<double>(exhaustiveDifferences);
}

SearchStats CountSearchWork(const unsigned char* image1, const unsigned char* image2,
                            int direction, float threshold,
                            const std::vector<BlockVector>& searched,
                            const std::function<void(double share)>& progress) {
  SearchStats stats;
  for (int32_t k = top_level; k >= 0; --k) {
    LevelCount count;
    count.level = k;
    count.side = block_size >> k;
    stats.levels.push_back(count);
  }
  if (direction != 1 && direction != 2) return stats;
  build_sum_pyramid(image1, sum_pyramid_1);
  build_sum_pyramid(image2, sum_pyramid_2);
  const SumPyramid reference = direction == 1 ? sum_pyramid_1 : sum_pyramid_2;
  const SumPyramid candidate = direction == 1 ? sum_pyramid_2 : sum_pyramid_1;
  const std::vector<bool> skipped = SkippedBlocks(image1, threshold);

  size_t index = 0;
  for (int32_t y = 0; y + block_size <= image_height; y += block_size) {
    for (int32_t x = 0; x + block_size <= image_width; x += block_size, ++index) {
      if (index < skipped.size() && skipped[index]) continue;
      ++stats.searchedBlocks;
      int32_t foundRow = 0;
      int32_t foundColumn = 0;
      ReplayBlock(reference, candidate, y, x, stats, foundRow, foundColumn);
      const bool agrees = index < searched.size() && foundColumn - x == searched[index].dx &&
                          foundRow - y == searched[index].dy;
      if (!agrees) ++stats.disagreements;
    }
    if (progress) progress(static_cast<double>(y + block_size) / image_height);
  }
  stats.exhaustiveDifferences = stats.windowPositions * Squared(block_size);
  return stats;
}
