// AVX2 twins of the search kernels: eight candidate columns per vector. The
// sums of neighbouring candidates are neighbours in memory, so each term of a
// level error is one unaligned load for eight candidates. Partial groups use
// masked loads, which never touch the masked-off entries.
#include "engine/search_kernels.h"

#if defined(__x86_64__) && defined(__AVX2__)

#include <immintrin.h>

#include <cstring>

namespace quenby {
namespace {

__m256i first_lanes_mask(int32_t lanes) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

uint32_t lanes_below(__m256i values, int32_t bound) {
  const __m256i below = _mm256_cmpgt_epi32(_mm256_set1_epi32(bound), values);
  return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(below)));
}

uint32_t filter_avx2(const int32_t* sums, int32_t count, int32_t block_sum, int32_t bound,
                     uint32_t* masks) {
  const __m256i reference = _mm256_set1_epi32(block_sum);
  uint32_t any = 0;
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    uint32_t word = 0;
    for (int32_t part = 0; part < 4; ++part) {
      const __m256i c =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i + 8 * part));
      word |= lanes_below(_mm256_abs_epi32(_mm256_sub_epi32(reference, c)), bound) << (8 * part);
    }
    masks[i / 32] = word;
    any |= word;
  }
  if (i == count) return any;
  uint32_t word = 0;
  for (int32_t part = 0; i + 8 * part < count; ++part) {
    const int32_t lanes = count - i - 8 * part;
    const __m256i c = _mm256_maskload_epi32(sums + i + 8 * part,
                                            first_lanes_mask(lanes < 8 ? lanes : 8));
    const uint32_t bits = lanes_below(_mm256_abs_epi32(_mm256_sub_epi32(reference, c)), bound);
    word |= (lanes < 8 ? bits & ((1u << lanes) - 1) : bits) << (8 * part);
  }
  masks[i / 32] = word;
  return any | word;
}

// "Below bound" on 16-bit lanes is "at most bound - 1"; a bound past 16 bits
// lets every lane through.
__m256i limit_16(int32_t bound) {
  return _mm256_set1_epi16(static_cast<int16_t>(bound > 0x10000 ? 0xFFFF : bound - 1));
}

// The bits of 32 lanes, the first sixteen in `low`: packing interleaves the
// 128-bit halves, and the permute puts them back in order.
uint32_t mask_of_halves(__m256i low, __m256i high) {
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xD8);
  return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
}

// Whether the four quarter sums fit 16-bit lanes, which the kernels broadcast.
bool quarters_fit_16_bits(const int32_t* quarters) {
  for (int32_t k = 0; k < 4; ++k)
    if (quarters[k] < 0 || quarters[k] > 0xFFFF) return false;
  return true;
}

void broadcast_quarters(const int32_t* quarters, __m256i* out) {
  for (int32_t k = 0; k < 4; ++k) out[k] = _mm256_set1_epi16(static_cast<int16_t>(quarters[k]));
}

// Sixteen candidates per vector. |a - b| of unsigned 16-bit values is the
// larger of the two saturated differences; "below bound" is "at most bound - 1".
uint32_t narrow_lanes_below(const uint16_t* sums, __m256i reference, __m256i limit) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + 16));
  const __m256i low_difference =
      _mm256_or_si256(_mm256_subs_epu16(low, reference), _mm256_subs_epu16(reference, low));
  const __m256i high_difference =
      _mm256_or_si256(_mm256_subs_epu16(high, reference), _mm256_subs_epu16(reference, high));
  const __m256i low_below =
      _mm256_cmpeq_epi16(_mm256_min_epu16(low_difference, limit), low_difference);
  const __m256i high_below =
      _mm256_cmpeq_epi16(_mm256_min_epu16(high_difference, limit), high_difference);
  return mask_of_halves(low_below, high_below);
}

uint32_t narrow_filter_avx2(const uint16_t* sums, int32_t count, int32_t block_sum,
                            int32_t bound, uint32_t* masks) {
  if (bound <= 0) {  // nothing is below 0
    for (int32_t word = 0; word * 32 < count; ++word) masks[word] = 0;
    return 0;
  }
  if (block_sum < 0 || block_sum > 0xFFFF)
    return plain_search_kernels().narrow_filter(sums, count, block_sum, bound, masks);
  const __m256i reference = _mm256_set1_epi16(static_cast<int16_t>(block_sum));
  const __m256i limit = limit_16(bound);
  uint32_t any = 0;
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    masks[i / 32] = narrow_lanes_below(sums + i, reference, limit);
    any |= masks[i / 32];
  }
  // The last run reads past `count` into the plane's padding; those bits are dropped.
  if (i < count) {
    masks[i / 32] = narrow_lanes_below(sums + i, reference, limit) & ((1u << (count - i)) - 1);
    any |= masks[i / 32];
  }
  return any;
}

// kSide > 0 fixes the side at compile time, so the short loops of the
// coarse levels unroll; 0 takes it from `side`.
template <bool kPartial, int32_t kSide>
__attribute__((always_inline)) inline __m256i level_error_sums_of_side(
    const int32_t* reference, const int32_t* const* rows, int32_t step, int32_t side, int32_t y,
    int32_t x, __m256i load_mask) {
  if (kSide > 0) side = kSide;
  __m256i sum = _mm256_setzero_si256();
  for (int32_t m = 0; m < side; ++m) {
    const int32_t* candidate = rows[y + m * step] + x;
    const int32_t* sums = reference + m * side;
    for (int32_t n = 0; n < side; ++n) {
      const int32_t* at = candidate + n * step;
      const __m256i c = kPartial ? _mm256_maskload_epi32(at, load_mask)
                                 : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
      const __m256i reference_sum = _mm256_set1_epi32(sums[n]);
      sum = _mm256_add_epi32(sum, _mm256_abs_epi32(_mm256_sub_epi32(reference_sum, c)));
    }
  }
  return sum;
}

// |a - b| of unsigned 16-bit lanes.
__m256i absolute_difference_16(__m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_subs_epu16(a, b), _mm256_subs_epu16(b, a));
}

__m256i load_16(const uint16_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Quarter-block errors of sixteen candidates, below the limit as a lane mask.
__m256i quarters_below(const uint16_t* upper, const uint16_t* lower, int32_t half,
                       const __m256i* quarters, __m256i limit) {
  // Four terms of at most 255 * 64 each: the sum stays inside 16 bits.
  __m256i error = absolute_difference_16(load_16(upper), quarters[0]);
  error = _mm256_adds_epu16(error, absolute_difference_16(load_16(upper + half), quarters[1]));
  error = _mm256_adds_epu16(error, absolute_difference_16(load_16(lower), quarters[2]));
  error = _mm256_adds_epu16(error, absolute_difference_16(load_16(lower + half), quarters[3]));
  return _mm256_cmpeq_epi16(_mm256_min_epu16(error, limit), error);
}

uint32_t narrow_two_level_filter_avx2(const uint16_t* top, const uint16_t* upper,
                                      const uint16_t* lower, int32_t half, int32_t count,
                                      int32_t block_sum, const int32_t* quarters, int32_t bound,
                                      uint32_t* masks) {
  uint32_t any = narrow_filter_avx2(top, count, block_sum, bound, masks);
  if (any == 0) return 0;
  if (!quarters_fit_16_bits(quarters))
    return plain_search_kernels().narrow_two_level_filter(top, upper, lower, half, count,
                                                          block_sum, quarters, bound, masks);
  const __m256i limit = limit_16(bound);
  __m256i reference[4];
  broadcast_quarters(quarters, reference);
  any = 0;
  for (int32_t i = 0; i < count; i += 32) {
    uint32_t word = masks[i / 32];
    if (word == 0) continue;
    const __m256i low = quarters_below(upper + i, lower + i, half, reference, limit);
    const __m256i high = quarters_below(upper + i + 16, lower + i + 16, half, reference, limit);
    word &= mask_of_halves(low, high);
    masks[i / 32] = word;
    any |= word;
  }
  return any;
}

template <bool kPartial>
__attribute__((always_inline)) inline __m256i level_error_sums(
    const int32_t* reference, const int32_t* const* rows, int32_t step, int32_t side, int32_t y,
    int32_t x, __m256i load_mask) {
  switch (side) {
    case 1: return level_error_sums_of_side<kPartial, 1>(reference, rows, step, 1, y, x, load_mask);
    case 2: return level_error_sums_of_side<kPartial, 2>(reference, rows, step, 2, y, x, load_mask);
    case 4: return level_error_sums_of_side<kPartial, 4>(reference, rows, step, 4, y, x, load_mask);
    default:
      return level_error_sums_of_side<kPartial, 0>(reference, rows, step, side, y, x, load_mask);
  }
}

uint32_t level_errors_avx2(const int32_t* reference, const int32_t* const* rows, int32_t step,
                           int32_t side, int32_t y, int32_t x, int32_t lanes, int32_t bound,
                           int32_t* out) {
  __m256i sums;
  if (lanes == kCandidateLanes) {
    sums = level_error_sums<false>(reference, rows, step, side, y, x, _mm256_setzero_si256());
  } else {
    sums = level_error_sums<true>(reference, rows, step, side, y, x, first_lanes_mask(lanes));
  }
  alignas(32) int32_t all[kCandidateLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(all), sums);
  for (int32_t lane = 0; lane < lanes; ++lane) out[lane] = all[lane];
  return lanes_below(sums, bound) & ((1u << lanes) - 1);
}

// Groups of eight candidates from the start of the run; a group is computed
// only while one of its candidates survives.
template <int32_t kSide>
uint32_t level_filter_of_side(const int32_t* reference, const int32_t* const* rows, int32_t step,
                              int32_t side, int32_t y, int32_t x, int32_t count, int32_t bound,
                              uint32_t* masks) {
  uint32_t any = 0;
  for (int32_t word = 0; word * 32 < count; ++word) {
    uint32_t bits = masks[word];
    // Visit only the groups of eight that still hold a survivor.
    for (uint32_t pending = bits; pending != 0;) {
      const int32_t part = __builtin_ctz(pending) / 8;
      pending &= ~(0xFFu << (8 * part));
      const int32_t first = word * 32 + part * 8;
      const int32_t lanes = count - first < 8 ? count - first : 8;
      const __m256i sums =
          lanes == 8
              ? level_error_sums_of_side<false, kSide>(reference, rows, step, side, y, x + first,
                                                       _mm256_setzero_si256())
              : level_error_sums_of_side<true, kSide>(reference, rows, step, side, y, x + first,
                                                      first_lanes_mask(lanes));
      bits &= ~((0xFFu & ~lanes_below(sums, bound)) << (8 * part));
    }
    masks[word] = bits;
    any |= bits;
  }
  return any;
}

uint32_t level_filter_avx2(const int32_t* reference, const int32_t* const* rows, int32_t step,
                           int32_t side, int32_t y, int32_t x, int32_t count, int32_t bound,
                           uint32_t* masks) {
  switch (side) {
    case 1: return level_filter_of_side<1>(reference, rows, step, 1, y, x, count, bound, masks);
    case 2: return level_filter_of_side<2>(reference, rows, step, 2, y, x, count, bound, masks);
    case 4: return level_filter_of_side<4>(reference, rows, step, 4, y, x, count, bound, masks);
    default:
      return level_filter_of_side<0>(reference, rows, step, side, y, x, count, bound, masks);
  }
}

// Two block rows per instruction pair: the low 128 bits carry row m, the high
// ones row m + 1. Each mpsadbw sums 4 pixels for 8 neighbouring candidates;
// one at offset 0 and one at offset 4 cover 8 pixels of a row.
__m256i row_pair_sads(const uint8_t* reference, const uint8_t* top, const uint8_t* bottom,
                      int32_t block) {
  __m256i sads = _mm256_setzero_si256();
  for (int32_t n = 0; n < block; n += 8) {
    const __m256i candidates =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bottom + n),
                            reinterpret_cast<const __m128i*>(top + n));
    const __m256i pixels = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(reference + n))),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(reference + block + n)), 1);
    sads = _mm256_add_epi16(sads, _mm256_mpsadbw_epu8(candidates, pixels, 0x00));
    sads = _mm256_add_epi16(sads, _mm256_mpsadbw_epu8(candidates, pixels, 0x2D));
  }
  return sads;
}

uint32_t pixel_errors_avx2(const uint8_t* reference, const uint8_t* plane, size_t stride,
                           int32_t block, int32_t y, int32_t x, int32_t lanes, int32_t bound,
                           int32_t* out) {
  // The row-pair scheme needs rows of whole 8-pixel runs and two rows' sums
  // inside 16 bits (2 * 128 * 255 < 65536).
  if (block < 8 || block % 8 != 0 || block > 128)
    return plain_search_kernels().pixel_errors(reference, plane, stride, block, y, x, lanes,
                                               bound, out);
  // All eight lanes are computed; with fewer candidates the loads run into
  // the next row or the plane's padding, and the extra lanes are dropped.
  __m256i sums = _mm256_setzero_si256();
  const uint8_t* row = plane + static_cast<size_t>(y) * stride + x;
  for (int32_t m = 0; m < block; m += 2, row += 2 * stride) {
    const __m256i pair = row_pair_sads(reference + static_cast<size_t>(m) * block, row,
                                       row + stride, block);
    const __m128i both_rows =
        _mm_add_epi16(_mm256_castsi256_si128(pair), _mm256_extracti128_si256(pair, 1));
    sums = _mm256_add_epi32(sums, _mm256_cvtepu16_epi32(both_rows));
  }
  alignas(32) int32_t all[kCandidateLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(all), sums);
  for (int32_t lane = 0; lane < lanes; ++lane) out[lane] = all[lane];
  return lanes_below(sums, bound) & ((1u << lanes) - 1);
}

// Tile bounds of sixteen tiles, below the limit as a lane mask.
__m256i tiles_below(const uint16_t* const* minimum, const uint16_t* const* maximum, int32_t i,
                    const __m256i* quarters, __m256i limit) {
  __m256i error = _mm256_setzero_si256();
  for (int32_t k = 0; k < 4; ++k) {
    // At most one of the two differences is above 0; each sum stays inside
    // 16 bits as the quarter errors do.
    error = _mm256_adds_epu16(error, _mm256_subs_epu16(quarters[k], load_16(maximum[k] + i)));
    error = _mm256_adds_epu16(error, _mm256_subs_epu16(load_16(minimum[k] + i), quarters[k]));
  }
  return _mm256_cmpeq_epi16(_mm256_min_epu16(error, limit), error);
}

uint32_t tile_filter_avx2(const uint16_t* const* minimum, const uint16_t* const* maximum,
                          int32_t count, const int32_t* quarters, int32_t bound,
                          uint32_t* masks) {
  if (bound <= 0) {
    for (int32_t word = 0; word * 32 < count; ++word) masks[word] = 0;
    return 0;
  }
  if (!quarters_fit_16_bits(quarters))
    return plain_search_kernels().tile_filter(minimum, maximum, count, quarters, bound, masks);
  const __m256i limit = limit_16(bound);
  __m256i reference[4];
  broadcast_quarters(quarters, reference);
  uint32_t any = 0;
  for (int32_t i = 0; i < count; i += 32) {
    const __m256i low = tiles_below(minimum, maximum, i, reference, limit);
    const __m256i high = tiles_below(minimum, maximum, i + 16, reference, limit);
    uint32_t word = mask_of_halves(low, high);
    // The last run reads past `count` into the rows' padding; those bits are dropped.
    if (count - i < 32) word &= (1u << (count - i)) - 1;
    masks[i / 32] = word;
    any |= word;
  }
  return any;
}

// The lanes of `error` at most `limit`, one bit each.
uint32_t tile_lanes_below(__m256i error, __m256i limit) {
  const __m256i below = _mm256_cmpeq_epi16(_mm256_min_epu16(error, limit), error);
  const __m128i bytes =
      _mm_packs_epi16(_mm256_castsi256_si128(below), _mm256_extracti128_si256(below, 1));
  return static_cast<uint32_t>(_mm_movemask_epi8(bytes));
}

// |sums - value| over the sixteen candidates of one tile.
__m256i tile_error(const uint16_t* plane, size_t tile, uint16_t value) {
  return absolute_difference_16(load_16(plane + tile * kTileLanes),
                                _mm256_set1_epi16(static_cast<int16_t>(value)));
}

uint32_t tile_sum_filter_avx2(const TiledSums& sums, size_t tile, const uint16_t* reference,
                              uint32_t lanes, int32_t bound) {
  if (bound <= 0) return 0;
  const __m256i limit = limit_16(bound);
  // Every sum and every level's error is at most 255 times the block's pixel
  // count, which fits 16 bits for these blocks: nothing wraps or saturates.
  const size_t spacing = static_cast<size_t>(sums.spacing);
  const size_t step = static_cast<size_t>(sums.quarter_step);
  __m256i quarters[4];
  for (size_t k = 0; k < 4; ++k)
    quarters[k] = load_16(sums.quarters + (tile + (k / 2) * step * spacing + (k % 2) * step) * kTileLanes);
  const __m256i block_sum = _mm256_add_epi16(_mm256_add_epi16(quarters[0], quarters[1]),
                                             _mm256_add_epi16(quarters[2], quarters[3]));
  lanes &= tile_lanes_below(
      absolute_difference_16(block_sum, _mm256_set1_epi16(static_cast<int16_t>(reference[0]))),
      limit);
  if (lanes == 0) return 0;
  __m256i error = _mm256_setzero_si256();
  for (size_t k = 0; k < 4; ++k)
    error = _mm256_adds_epu16(
        error, absolute_difference_16(quarters[k], _mm256_set1_epi16(static_cast<int16_t>(reference[1 + k]))));
  lanes &= tile_lanes_below(error, limit);
  if (lanes == 0 || sums.fours == nullptr) return lanes;
  error = _mm256_setzero_si256();
  for (size_t m = 0; m < 4; ++m)
    for (size_t n = 0; n < 4; ++n)
      error = _mm256_adds_epu16(
          error, tile_error(sums.fours, tile + m * spacing + n, reference[5 + 4 * m + n]));
  return lanes & tile_lanes_below(error, limit);
}

int32_t sum_of_64_bit_lanes(__m256i sums) {
  const __m128i both = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return static_cast<int32_t>(_mm_cvtsi128_si64(both) + _mm_extract_epi64(both, 1));
}

uint64_t load_64(const uint8_t* at) {
  uint64_t value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

// Four rows of 8 pixels of a plane whose rows lie `stride` bytes apart.
__m256i four_rows_of_8(const uint8_t* row, size_t stride) {
  return _mm256_set_epi64x(static_cast<int64_t>(load_64(row + 3 * stride)),
                           static_cast<int64_t>(load_64(row + 2 * stride)),
                           static_cast<int64_t>(load_64(row + stride)),
                           static_cast<int64_t>(load_64(row)));
}

// Two rows of 16 pixels.
__m256i two_rows_of_16(const uint8_t* row, size_t stride) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + stride),
                             reinterpret_cast<const __m128i*>(row));
}

// Two rows of 16 pixels, or four of 8, per vector.
int32_t pixel_error_avx2(const uint8_t* reference, size_t reference_stride, const uint8_t* plane,
                         size_t stride, int32_t block, int32_t y, int32_t x) {
  const uint8_t* row = plane + static_cast<size_t>(y) * stride + x;
  __m256i sums = _mm256_setzero_si256();
  if (block == 16) {
    for (int32_t m = 0; m < 16; m += 2) {
      const __m256i candidate = two_rows_of_16(row + m * stride, stride);
      const __m256i pixels = two_rows_of_16(reference + m * reference_stride, reference_stride);
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(candidate, pixels));
    }
    return sum_of_64_bit_lanes(sums);
  }
  if (block == 8) {
    for (int32_t m = 0; m < 8; m += 4) {
      const __m256i candidate = four_rows_of_8(row + m * stride, stride);
      const __m256i pixels = four_rows_of_8(reference + m * reference_stride, reference_stride);
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(candidate, pixels));
    }
    return sum_of_64_bit_lanes(sums);
  }
  return plain_search_kernels().pixel_error(reference, reference_stride, plane, stride, block, y,
                                            x);
}

const SearchKernels kAvx2Kernels = {"avx2",
                                    filter_avx2,
                                    narrow_filter_avx2,
                                    narrow_two_level_filter_avx2,
                                    level_errors_avx2,
                                    level_filter_avx2,
                                    pixel_errors_avx2,
                                    tile_filter_avx2,
                                    tile_sum_filter_avx2,
                                    pixel_error_avx2};

}  // namespace

const SearchKernels* avx2_search_kernels() {
  return __builtin_cpu_supports("avx2") ? &kAvx2Kernels : nullptr;
}

}  // namespace quenby

#else

namespace quenby {
const SearchKernels* avx2_search_kernels() { return nullptr; }
}  // namespace quenby

#endif
