// Plain search kernels, the reference for every faster twin, and the choice
// of the active set.
#include "engine/search_kernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quenby {
namespace {

// Reads whole words, so a stray bit at or past `count` in the last word would count as a survivor.
// The filters below leave those bits clear.
uint32_t any_bit(const uint32_t* masks, int32_t count) {
  uint32_t any = 0;
  for (int32_t word = 0; word * 32 < count; ++word) any |= masks[word];
  return any;
}

// The comparison is strict, since a bound equal to the best error cannot win: with block_sum 100
// and bound 10, a sum of 91 passes and one of 110 is dropped.
template <typename Sum>
uint32_t filter_plain(const Sum* sums, int32_t count, int32_t block_sum, int32_t bound,
                      uint32_t* masks) {
  // Clears the last word beyond `count` too, because the callers walk the masks a word at a time
  // and would take leftover bits for candidates.
  for (int32_t word = 0; word * 32 < count; ++word) masks[word] = 0;
  for (int32_t i = 0; i < count; ++i)
    if (std::abs(block_sum - static_cast<int32_t>(sums[i])) < bound)
      masks[i / 32] |= 1u << (i % 32);
  return any_bit(masks, count);
}

// Clears the bit of every survivor i < count whose error_of(i) is not below
// `bound`; returns the OR of the words.
template <typename ErrorOf>
uint32_t drop_survivors_reaching(uint32_t* masks, int32_t count, int32_t bound, ErrorOf error_of) {
  // Bits are only ever cleared here, so levels can run one after another on the same masks. The
  // error is not computed for a candidate that an earlier level has dropped.
  for (int32_t i = 0; i < count; ++i) {
    uint32_t& word = masks[i / 32];
    const uint32_t bit = 1u << (i % 32);
    if ((word & bit) != 0 && error_of(i) >= bound) word &= ~bit;
  }
  return any_bit(masks, count);
}

// Entry i + half is the quarter `half` columns to the right, so the quarters go upper left, upper
// right, lower left, lower right, and both quarter rows are read up to index count + half - 1. The
// first pass sets the masks; the second only thins them.
uint32_t narrow_two_level_filter_plain(const uint16_t* top, const uint16_t* upper,
                                       const uint16_t* lower, int32_t half, int32_t count,
                                       int32_t block_sum, const int32_t* quarters, int32_t bound,
                                       uint32_t* masks) {
  filter_plain(top, count, block_sum, bound, masks);
  return drop_survivors_reaching(masks, count, bound, [&](int32_t i) {
    return std::abs(quarters[0] - upper[i]) + std::abs(quarters[1] - upper[i + half]) +
           std::abs(quarters[2] - lower[i]) + std::abs(quarters[3] - lower[i + half]);
  });
}

// With step 4 and side 4, candidate (y, x) is read at rows y, y + 4, y + 8, y + 12 and the same
// offsets from x. Every lane's error goes to `out`, even one that reaches `bound`; a caller that
// wants only the error can pass bound 0 and ignore the returned bits.
uint32_t level_errors_plain(const int32_t* reference, const int32_t* const* rows, int32_t step,
                            int32_t side, int32_t y, int32_t x, int32_t lanes, int32_t bound,
                            int32_t* out) {
  uint32_t below = 0;
  for (int32_t lane = 0; lane < lanes; ++lane) {
    int32_t sum = 0;
    for (int32_t m = 0; m < side; ++m) {
      const int32_t* candidate = rows[y + m * step] + x + lane;
      const int32_t* sums = reference + m * side;
      for (int32_t n = 0; n < side; ++n) sum += std::abs(sums[n] - candidate[n * step]);
    }
    out[lane] = sum;
    if (sum < bound) below |= 1u << lane;
  }
  return below;
}

uint32_t level_filter_plain(const int32_t* reference, const int32_t* const* rows, int32_t step,
                            int32_t side, int32_t y, int32_t x, int32_t count, int32_t bound,
                            uint32_t* masks) {
  return drop_survivors_reaching(masks, count, bound, [&](int32_t i) {
    int32_t error = 0;
    level_errors_plain(reference, rows, step, side, y, x + i, 1, bound, &error);
    return error;
  });
}

// The reference is packed, its rows `block` bytes apart, while `stride` applies to the candidate
// plane alone.
uint32_t pixel_errors_plain(const uint8_t* reference, const uint8_t* plane, size_t stride,
                            int32_t block, int32_t y, int32_t x, int32_t lanes, int32_t bound,
                            int32_t* out) {
  uint32_t below = 0;
  for (int32_t lane = 0; lane < lanes; ++lane) {
    int32_t sum = 0;
    for (int32_t m = 0; m < block; ++m) {
      const uint8_t* candidate = plane + static_cast<size_t>(y + m) * stride + x + lane;
      const uint8_t* pixels = reference + static_cast<size_t>(m) * block;
      for (int32_t n = 0; n < block; ++n) sum += std::abs(pixels[n] - candidate[n]);
    }
    out[lane] = sum;
    if (sum < bound) below |= 1u << lane;
  }
  return below;
}

// The error of a tile is the distance of each reference quarter from the tile's range of that
// quarter, summed over the four. A quarter of 50 against a range of 60 to 80 adds 10, and one of
// 70 adds nothing. No candidate whose quarters lie in those ranges can have a smaller quarter
// error, so the whole tile can go.
uint32_t tile_filter_plain(const uint16_t* const* minimum, const uint16_t* const* maximum,
                           int32_t count, const int32_t* quarters, int32_t bound,
                           uint32_t* masks) {
  for (int32_t word = 0; word * 32 < count; ++word) masks[word] = 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t error = 0;
    for (int32_t k = 0; k < 4; ++k)
      error += std::max(0, quarters[k] - maximum[k][i]) + std::max(0, minimum[k][i] - quarters[k]);
    if (error < bound) masks[i / 32] |= 1u << (i % 32);
  }
  return any_bit(masks, count);
}

// |a - b| summed over the candidates' sums of one tile for each lane, a
// sub-square at a time.
void add_tile_errors(const uint16_t* tile, uint16_t reference, int32_t* errors) {
  for (int32_t lane = 0; lane < kTileLanes; ++lane)
    errors[lane] += std::abs(static_cast<int32_t>(tile[lane]) - reference);
}

// Keeps the lanes whose error is below `bound`.
uint32_t lanes_below_bound(const int32_t* errors, uint32_t lanes, int32_t bound) {
  // Lanes are only removed, so those the caller left out, such as positions outside the window,
  // stay out.
  for (int32_t lane = 0; lane < kTileLanes; ++lane)
    if (errors[lane] >= bound) lanes &= ~(1u << lane);
  return lanes;
}

// Runs from coarse to fine and stops once no lane is left. `reference` holds the block sum at 0,
// the four quarters at 1 to 4 and the sixteen finer sums at 5 to 20, each group in raster order.
uint32_t tile_sum_filter_plain(const TiledSums& sums, size_t tile, const uint16_t* reference,
                               uint32_t lanes, int32_t bound) {
  const size_t spacing = static_cast<size_t>(sums.spacing);
  const size_t step = static_cast<size_t>(sums.quarter_step);
  const uint16_t* quarters[4];
  // The offset is counted in tiles, then scaled to lanes. With tile 10, step 2 and spacing 100 the
  // quarters are read from tiles 10, 12, 210 and 212.
  for (int32_t k = 0; k < 4; ++k)
    quarters[k] = sums.quarters + (tile + (k / 2) * step * spacing + (k % 2) * step) * kTileLanes;
  int32_t errors[kTileLanes] = {};
  for (int32_t lane = 0; lane < kTileLanes; ++lane) {
    // The whole-block sum is the total of its four quarters, so it needs no table of its own.
    const int32_t block_sum = quarters[0][lane] + quarters[1][lane] + quarters[2][lane] +
                              quarters[3][lane];
    errors[lane] = std::abs(block_sum - reference[0]);
  }
  lanes = lanes_below_bound(errors, lanes, bound);
  if (lanes == 0) return 0;
  // Each level is a bound by itself. Adding its error to that of the level before would overstate
  // it and could drop the winner.
  std::fill(errors, errors + kTileLanes, 0);
  for (int32_t k = 0; k < 4; ++k) add_tile_errors(quarters[k], reference[1 + k], errors);
  lanes = lanes_below_bound(errors, lanes, bound);
  // Without the finer sums the quarter level decides last; more lanes may get through, which costs
  // pixel comparisons but does not change the match.
  if (lanes == 0 || sums.fours == nullptr) return lanes;
  std::fill(errors, errors + kTileLanes, 0);
  // Sub-square k = 6 lies in row 1, column 2: tile + spacing + 2, against reference[11].
  for (int32_t k = 0; k < 16; ++k) {
    const size_t at = tile + (k / 4) * spacing + (k % 4);
    add_tile_errors(sums.fours + at * kTileLanes, reference[5 + k], errors);
  }
  return lanes_below_bound(errors, lanes, bound);
}

// Unlike the packed form above, this reads the reference in place with its own stride, for one
// candidate and without a bound.
int32_t pixel_error_plain(const uint8_t* reference, size_t reference_stride,
                          const uint8_t* plane, size_t stride, int32_t block, int32_t y,
                          int32_t x) {
  int32_t error = 0;
  for (int32_t m = 0; m < block; ++m) {
    const uint8_t* candidate = plane + static_cast<size_t>(y + m) * stride + x;
    const uint8_t* pixels = reference + static_cast<size_t>(m) * reference_stride;
    for (int32_t n = 0; n < block; ++n) error += std::abs(pixels[n] - candidate[n]);
  }
  return error;
}

// Filled by position, so the entries must keep the order of the members of SearchKernels.
const SearchKernels kPlainKernels = {"plain",
                                     filter_plain<int32_t>,
                                     filter_plain<uint16_t>,
                                     narrow_two_level_filter_plain,
                                     level_errors_plain,
                                     level_filter_plain,
                                     pixel_errors_plain,
                                     tile_filter_plain,
                                     tile_sum_filter_plain,
                                     pixel_error_plain};

// Only the exact value "plain" forces the plain set; any other value is ignored. The plain set
// also serves when there is no AVX2 set to use.
const SearchKernels& fastest_supported_kernels() {
  const char* requested = std::getenv("QUENBY_KERNELS");
  if (requested != nullptr && std::strcmp(requested, "plain") == 0) return kPlainKernels;
  const SearchKernels* avx2 = avx2_search_kernels();
  return avx2 != nullptr ? *avx2 : kPlainKernels;
}

}  // namespace

const SearchKernels& plain_search_kernels() { return kPlainKernels; }

// The choice is made once per process, even when threads race to the first call, so later changes
// to the environment variable have no effect.
const SearchKernels& active_search_kernels() {
  static std::once_flag chosen;
  static const SearchKernels* active = nullptr;
  std::call_once(chosen, [] { active = &fastest_supported_kernels(); });
  return *active;
}

}  // namespace quenby
