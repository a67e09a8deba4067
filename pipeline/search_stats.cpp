/*
 * Replays the block search on the engine's sum pyramids to count its work, and turns the engine's
 * own counters into text and JSON. CountSearchWork rebuilds both pyramids, asks SkippedBlocks
 * which blocks to leave out, and runs ReplayBlock on the others, comparing each result with the
 * vector the engine found. The pyramids and the deviation map belong to the engine and are
 * overwritten on the way. The formatting functions at the end work from SearchCounters alone and
 * share nothing with the replay.
 */
#include "pipeline/search_stats.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "engine/motion_engine.h"
#include "pipeline/pipeline.h"

namespace {

struct Window {
  int32_t firstRow, lastRow, firstColumn, lastColumn;
};

// Clamps the window so that every candidate block lies wholly inside the image. With range 16, B =
// 16 and a 352 x 288 image, the block at row 0, column 336 gets rows 0 to 16 and columns 320 to
// 336. Sums are taken in 64 bits before narrowing.
Window SearchWindowAround(const quenby::MotionEngine& e, int32_t row, int32_t column) {
  const int64_t range = e.search_range;
  Window window;
  window.firstRow = static_cast<int32_t>(std::max<int64_t>(0, row - range));
  window.lastRow = static_cast<int32_t>(std::min<int64_t>(e.image_height - e.block_size, row + range));
  window.firstColumn = static_cast<int32_t>(std::max<int64_t>(0, column - range));
  window.lastColumn =
      static_cast<int32_t>(std::min<int64_t>(e.image_width - e.block_size, column + range));
  return window;
}

// Error at pyramid level k between the reference block at (row, column) and
// the candidate at (y, x): the sum of absolute differences of their
// (B >> k)^2 level-k sums, taken every 2^k pixels.
int64_t LevelError(const quenby::MotionEngine& e, SumPyramid reference, SumPyramid candidate, int32_t k, int32_t row,
                   int32_t column, int32_t y, int32_t x) {
  const int32_t step = e.level_step[k];
  const int32_t side = e.block_size >> k;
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
size_t Slot(const quenby::MotionEngine& e, int32_t k) { return static_cast<size_t>(e.top_level - k); }

// One block's search, counted. Returns its displacement.
void ReplayBlock(const quenby::MotionEngine& e, SumPyramid reference, SumPyramid candidate, int32_t row, int32_t column,
                 SearchStats& stats, int32_t& foundRow, int32_t& foundColumn) {
  const Window window = SearchWindowAround(e, row, column);
  foundRow = row;
  foundColumn = column;
  // The co-located block's SAD is the first best, so it is paid for before the window is scanned.
  int64_t best = LevelError(e, reference, candidate, 0, row, column, row, column);
  stats.absoluteDifferences += Squared(e.block_size);
  for (int32_t y = window.firstRow; y <= window.lastRow; ++y) {
    for (int32_t x = window.firstColumn; x <= window.lastColumn; ++x) {
      ++stats.windowPositions;
      int64_t error = 0;
      bool passed = true;
      // A coarse error cannot exceed the SAD, so dropping a candidate early loses no better match:
      // pixels 1, 5 against 3, 2 give |6 - 5| = 1 as sums but 2 + 3 = 5 as pixels. What survives
      // level k is what reaches level k - 1.
      for (int32_t k = e.top_level; k >= 0 && passed; --k) {
        LevelCount& count = stats.levels[Slot(e, k)];
        ++count.reached;
        stats.absoluteDifferences += Squared(count.side);
        error = LevelError(e, reference, candidate, k, row, column, y, x);
        // True only for the co-located position before any improvement, because later bests lie
        // behind the raster scan. Without it the vector would be the same, as its SAD only ties
        // with the best, but the finer levels would count it as reached.
        const bool holdsTheBest = k == e.top_level && y == foundRow && x == foundColumn;
        // Equality rejects too, so among equal matches the co-located one wins, then the first in
        // raster order.
        if (error >= best || holdsTheBest) {
          ++count.rejected;
          passed = false;
        }
      }
      if (!passed) continue;
      ++stats.improvements;
      // The last level run was 0, so `error` is the full SAD here.
      best = error;
      foundRow = y;
      foundColumn = x;
    }
  }
}

// Mirrors estimate_motion_field's low-texture rule: with a non-zero threshold
// the blocks' deviations are measured on image 1, and blocks below it are
// skipped unless every block has the same deviation (nothing was rescaled).
std::vector<bool> SkippedBlocks(quenby::MotionEngine& e, const unsigned char* image1, float threshold) {
  std::vector<float> deviations;
  // With a threshold of 0 the result stays empty, and the caller then skips no block.
  if (threshold != 0.0f) {
    e.compute_deviation_map(image1, e.deviation_map);
    // Takes the map's value at each block's top left pixel, in the same grid order as
    // CountSearchWork's index.
    for (int32_t y = 0; y + e.block_size <= e.image_height; y += e.block_size)
      for (int32_t x = 0; x + e.block_size <= e.image_width; x += e.block_size)
        deviations.push_back(e.deviation_map[static_cast<size_t>(y) * e.image_width + x]);
  }
  std::vector<bool> skipped(deviations.size(), false);
  const bool rescaled = !deviations.empty() &&
                        std::any_of(deviations.begin(), deviations.end(),
                                    [&](float d) { return d != deviations.front(); });
  // With threshold 0.5, deviations 0, 0.4 and 1 skip the first two blocks; three values of 0.2
  // skip none.
  if (rescaled)
    for (size_t i = 0; i < deviations.size(); ++i) skipped[i] = deviations[i] < threshold;
  return skipped;
}

}  // namespace

// Can exceed 1: with range 0, B = 16 and a single sum at the top level, a block costs 256 + 1
// differences against 256.
double SearchStats::WorkShare() const {
  if (exhaustiveDifferences == 0) return 0.0;
  return static_cast<double>(absoluteDifferences) / static_cast<double>(exhaustiveDifferences);
}

SearchStats CountSearchWork(quenby::MotionEngine& e, const unsigned char* image1, const unsigned char* image2,
                            int direction, float threshold,
                            const std::vector<BlockVector>& searched,
                            const std::function<void(double share)>& progress) {
  SearchStats stats;
  // Slot relies on this coarsest-first order. An invalid direction still returns the levels, with
  // zero counts.
  for (int32_t k = e.top_level; k >= 0; --k) {
    LevelCount count;
    count.level = k;
    count.side = e.block_size >> k;
    stats.levels.push_back(count);
  }
  if (direction != 1 && direction != 2) return stats;
  e.build_sum_pyramid(image1, e.sum_pyramid_1);
  e.build_sum_pyramid(image2, e.sum_pyramid_2);
  const SumPyramid reference = direction == 1 ? e.sum_pyramid_1 : e.sum_pyramid_2;
  const SumPyramid candidate = direction == 1 ? e.sum_pyramid_2 : e.sum_pyramid_1;
  const std::vector<bool> skipped = SkippedBlocks(e, image1, threshold);

  size_t index = 0;
  for (int32_t y = 0; y + e.block_size <= e.image_height; y += e.block_size) {
    for (int32_t x = 0; x + e.block_size <= e.image_width; x += e.block_size, ++index) {
      // The index advances in the loop header, so a skipped block still uses up its entry in
      // `searched`.
      if (index < skipped.size() && skipped[index]) continue;
      ++stats.searchedBlocks;
      int32_t foundRow = 0;
      int32_t foundColumn = 0;
      ReplayBlock(e, reference, candidate, y, x, stats, foundRow, foundColumn);
      // A block at column 32, row 16 matched at column 29, row 18 must have dx = -3, dy = 2. A
      // block beyond the end of `searched` counts as a disagreement.
      const bool agrees = index < searched.size() && foundColumn - x == searched[index].dx &&
                          foundRow - y == searched[index].dy;
      if (!agrees) ++stats.disagreements;
    }
    // Rows that fill no whole block are left out, so the last share may be below 1: 0.96 for
    // height 100 and B = 16.
    if (progress) progress(static_cast<double>(y + e.block_size) / e.image_height);
  }
  stats.exhaustiveDifferences = stats.windowPositions * Squared(e.block_size);
  return stats;
}

namespace {

// The largest k with 2^k <= blockSize: 4 for 16, 0 for 1.
int TopLevel(int blockSize) {
  int top = 0;
  while ((1 << (top + 1)) <= blockSize) ++top;
  return top;
}

// For blocks of 16, level 2 reads "level 2 (4 x 4 sums of 4 x 4 pixels)" and level 0 "level 0 (16
// x 16 pixels)".
std::string LevelName(int level, int blockSize) {
  const int side = blockSize >> level;
  const int square = 1 << level;
  std::string name = "level " + std::to_string(level) + " (" + std::to_string(side) + " x " +
                     std::to_string(side);
  if (level > 0) name += " sums of " + std::to_string(square) + " x " + std::to_string(square);
  return name + " pixels)";
}

// Pixel SADs against those of a plain exhaustive search of the same windows.
double PixelShare(const quenby::SearchCounters& c) {
  // Both counts are in whole blocks, so the block size cancels out.
  return c.window_positions == 0 ? 0.0
                                 : static_cast<double>(c.pixel_sads) /
                                       static_cast<double>(c.window_positions);
}

}  // namespace

std::vector<std::string> SearchCounterLines(const quenby::SearchCounters& c, int blockSize) {
  std::vector<std::string> lines;
  lines.push_back("search: " + std::to_string(c.window_positions) + " window positions of " +
                  std::to_string(c.searched_blocks) + " searched blocks");
  const int top = TopLevel(blockSize);
  for (int k = top; k >= 0; --k) {
    // A fused level gets no line of its own; its name is joined to the top level's line, which
    // shows the top level's counts.
    if (c.fused_top_levels && k == top - 1) continue;
    std::string name = LevelName(k, blockSize);
    if (c.fused_top_levels && k == top) name += " with " + LevelName(k - 1, blockSize) + " in one pass";
    // Only levels between the top and the pixels can read as skipped; those two print their counts
    // even when zero.
    if (c.reached[k] == 0 && k > 0 && k < top) {
      lines.push_back("search: " + name + ": skipped");
      continue;
    }
    lines.push_back("search: " + name + ": reached " + std::to_string(c.reached[k]) +
                    ", rejected " + std::to_string(c.rejected[k]));
  }
  char share[64];
  std::snprintf(share, sizeof share, "%.2f%%", 100.0 * PixelShare(c));
  lines.push_back("search: " + std::to_string(c.pixel_sads) + " pixel SADs, " + share +
                  " of an exhaustive search's");
  return lines;
}

// Unlike the text lines, this lists every level with its raw counts, fused or skipped ones too;
// top_levels_in_one_pass tells a reader about the fusing.
nlohmann::ordered_json SearchCountersJson(const quenby::SearchCounters& c, int blockSize) {
  nlohmann::ordered_json levels = nlohmann::ordered_json::array();
  const int top = TopLevel(blockSize);
  for (int k = top; k >= 0; --k)
    levels.push_back({{"level", k},
                      {"sums_per_side", blockSize >> k},
                      {"reached", c.reached[k]},
                      {"rejected", c.rejected[k]}});
  return {{"searched_blocks", c.searched_blocks},
          {"window_positions", c.window_positions},
          {"top_levels_in_one_pass", c.fused_top_levels},
          {"levels", levels},
          {"pixel_sads", c.pixel_sads},
          {"pixel_sad_share", PixelShare(c)}};
}
