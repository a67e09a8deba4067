// The search's two kernels, each with a plain version and faster twins that
// must give identical results. The active set is chosen once, by what the
// processor supports.
#ifndef QUENBY_ENGINE_SEARCH_KERNELS_H
#define QUENBY_ENGINE_SEARCH_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace quenby {

// Candidates that one level-error call handles side by side.
constexpr int32_t kCandidateLanes = 8;

// Whole-block filter over a run of `count` candidate columns of one row of
// whole-block sums: bit i of masks[i / 32] is set when |block_sum - sums[i]|
// is below `bound`. Bits past `count` in the last word are 0. Returns the OR of
// the words written: 0 when nothing survives.
typedef uint32_t WholeBlockFilter(const int32_t* sums, int32_t count, int32_t block_sum,
                                  int32_t bound, uint32_t* masks);

// The same on whole-block sums that fit 16 bits. The plane must have 32
// readable entries past the last candidate.
typedef uint32_t NarrowBlockFilter(const uint16_t* sums, int32_t count, int32_t block_sum,
                                   int32_t bound, uint32_t* masks);

// Both coarsest levels in one pass, on 16-bit rows: bit i of the masks is set
// when |block_sum - top[i]| is below `bound` and so is the quarter-block
// error sum over m, n in {0, 1} of |quarters[2 m + n] - (m ? lower : upper)[i + n * half]|.
// `upper` and `lower` are the rows of quarter sums at the candidates' row and
// `half` rows below; all start at the run's first candidate, and each must
// have 32 readable entries past the last one it is read at.
typedef uint32_t NarrowTwoLevelFilter(const uint16_t* top, const uint16_t* upper,
                                      const uint16_t* lower, int32_t half, int32_t count,
                                      int32_t block_sum, const int32_t* quarters, int32_t bound,
                                      uint32_t* masks);

// Errors of one sum-pyramid level for the candidates at (y, x + i), i < lanes
// (1..kCandidateLanes), against the reference sums laid out side x side:
//   out[i] = sum over m, n < side of
//            |reference[m * side + n] - rows[y + m * step][x + i + n * step]|.
// Returns the mask of lanes whose error is below `bound`.
typedef uint32_t LevelErrors(const int32_t* reference, const int32_t* const* rows, int32_t step,
                             int32_t side, int32_t y, int32_t x, int32_t lanes, int32_t bound,
                             int32_t* out);

// One level of the elimination over a run of `count` candidate columns
// (y, x + i) whose survivors are marked in `masks` as the filter leaves them:
// clears the bit of every survivor whose level error (as LevelErrors defines
// it) is not below `bound`. Returns the OR of the words: 0 when nothing survives.
typedef uint32_t LevelFilter(const int32_t* reference, const int32_t* const* rows, int32_t step,
                             int32_t side, int32_t y, int32_t x, int32_t count, int32_t bound,
                             uint32_t* masks);

// Pixel errors (SADs) of the candidates at (y, x + i), i < lanes, on an 8-bit
// plane whose rows lie `stride` bytes apart, against the reference block's
// block x block pixels stored row after row. Returns the mask of lanes whose
// error is below `bound`. The plane must have 32 readable bytes past the last
// candidate's last pixel.
typedef uint32_t PixelErrors(const uint8_t* reference, const uint8_t* plane, size_t stride,
                             int32_t block, int32_t y, int32_t x, int32_t lanes, int32_t bound,
                             int32_t* out);

// Quarter-block bounds of whole tiles of candidates, over a run of `count`
// tiles of one tile row: bit i of the masks is set when the sum over k < 4 of
// the distance from quarters[k] to [minimum[k][i], maximum[k][i]] is below
// `bound`. Since every candidate's quarter sums lie in its tile's ranges, that
// sum never exceeds the quarter-block error of any candidate of the tile. Each
// row must have 32 readable entries past the last tile.
typedef uint32_t TileFilter(const uint16_t* const* minimum, const uint16_t* const* maximum,
                            int32_t count, const int32_t* quarters, int32_t bound,
                            uint32_t* masks);

// Block sums of a searched plane laid out in tiles of 4 x 4 positions: the
// sums at positions (4 ty + r, 4 tx + c), r, c < 4, are the 16 entries of tile
// (ty, tx) at (ty * spacing + tx) * 16 + 4 r + c. A block's sub-squares lie at
// offsets that are multiples of 4, so the sums of one sub-square for a whole
// tile of candidates are one tile of these planes. A block's sum is the sum
// of its quarters.
struct TiledSums {
  const uint16_t* quarters;  // quarter-block sums
  const uint16_t* fours;     // 4 x 4 sums, null when the quarters are the 4 x 4 sums
  int32_t spacing;           // tiles from one tile row to the next
  int32_t quarter_step;      // tiles from a block's first quarter to its second
};
constexpr int32_t kTileLanes = 16;

// The candidates of one tile (bit 4 r + c for the position (4 ty + r, 4 tx + c))
// among `lanes` whose whole-block error, quarter-block error and, where the
// planes have 4 x 4 sums, 4 x 4-sum error are each below `bound`, against the
// reference block's sums: reference[0] its sum, reference[1 + 2 m + n] its
// quarters, reference[5 + 4 m + n] its 4 x 4 sums (m, n row and column).
typedef uint32_t TileSumFilter(const TiledSums& sums, size_t tile, const uint16_t* reference,
                               uint32_t lanes, int32_t bound);

// The pixel error (SAD) of the one candidate at (y, x), as PixelErrors counts
// it, against a reference block whose rows lie `reference_stride` bytes apart.
typedef int32_t PixelError(const uint8_t* reference, size_t reference_stride,
                           const uint8_t* plane, size_t stride, int32_t block, int32_t y,
                           int32_t x);

struct SearchKernels {
  const char* name;
  WholeBlockFilter* filter;
  NarrowBlockFilter* narrow_filter;
  NarrowTwoLevelFilter* narrow_two_level_filter;
  LevelErrors* level_errors;
  LevelFilter* level_filter;
  PixelErrors* pixel_errors;
  TileFilter* tile_filter;
  TileSumFilter* tile_sum_filter;
  PixelError* pixel_error;
};

const SearchKernels& plain_search_kernels();
// Null when this build or this processor has no AVX2.
const SearchKernels* avx2_search_kernels();

// The fastest kernels the processor supports, chosen once per process (any
// thread may ask first); the plain ones when QUENBY_KERNELS=plain.
const SearchKernels& active_search_kernels();

}  // namespace quenby

#endif  // QUENBY_ENGINE_SEARCH_KERNELS_H
