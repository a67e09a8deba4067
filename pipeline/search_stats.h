// A model of the block search's work, for teaching: a separate pass that
// replays the documented elimination (every candidate in raster order from
// the co-located start, each level in turn) and counts. The engine's own
// search does less (it starts from the left neighbour's vector, filters whole
// rows and skips a level); its real counts are quenby::SearchCounters.
#ifndef QUENBY_PIPELINE_SEARCH_STATS_H
#define QUENBY_PIPELINE_SEARCH_STATS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct BlockVector;
namespace quenby {
class MotionEngine;
struct SearchCounters;
}

// One level of the block sum pyramid: level k compares sums of 2^k x 2^k
// squares, side x side of them per block (side = B >> k); level 0 compares pixels.
struct LevelCount {
  int level = 0;
  int side = 0;
  int64_t reached = 0;   // candidate positions whose error at this level was computed
  int64_t rejected = 0;  // of those, the ones dropped here (error not below the best)
};

struct SearchStats {
  std::vector<LevelCount> levels;  // coarsest first, the order of the search
  int64_t searchedBlocks = 0;      // blocks searched (low-texture blocks are not)
  int64_t windowPositions = 0;     // positions of all their search windows
  int64_t improvements = 0;        // candidates that passed every level: a new best
  // Absolute differences computed (every level's, and each block's starting
  // co-located SAD) against those of a plain exhaustive search of the windows.
  int64_t absoluteDifferences = 0;
  int64_t exhaustiveDifferences = 0;
  // Blocks where the replay did not end on the engine's vector: 0 unless
  // the engine and this account of it disagree.
  int64_t disagreements = 0;

  double WorkShare() const;
};

// Replays the search of every grid block: candidate positions in raster order,
// each compared from the coarsest level to the pixels and dropped at the first
// level whose error is not strictly below the best so far. Every window
// position reaches the coarsest level; the co-located one, while it still
// holds the best it started with, is dropped there too. Needs `engine` set up
// for the images' size and block size, and `searched` as estimate_motion_field found
// it for these images, direction and threshold (before any smoothing).
// `progress`, when given, hears after every row of blocks the share done.
SearchStats CountSearchWork(quenby::MotionEngine& engine, const unsigned char* image1, const unsigned char* image2,
                            int direction, float threshold,
                            const std::vector<BlockVector>& searched,
                            const std::function<void(double share)>& progress = nullptr);

// The search's own counts as text lines ("search: ..."), coarsest level first,
// and as JSON, for a search of `blockSize` blocks.
std::vector<std::string> SearchCounterLines(const quenby::SearchCounters& counters,
                                            int blockSize);
nlohmann::ordered_json SearchCountersJson(const quenby::SearchCounters& counters, int blockSize);

#endif  // QUENBY_PIPELINE_SEARCH_STATS_H
