// Every fast search kernel must give exactly what its plain twin gives, on
// random, extreme (0 and 255, and the largest sums) and odd-sized inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/search_kernels.h"

using namespace quenby;

namespace {

// A table of int32 sums with a row table, like one sum-pyramid level.
struct SumLevel {
  int32_t width;
  int32_t height;
  std::vector<int32_t> values;
  // Row y starts at values[y * width]. The pointers go into values itself, so values must keep its
  // buffer and size for as long as rows is used.
  std::vector<const int32_t*> rows;

  SumLevel(int32_t w, int32_t h) : width(w), height(h), values(static_cast<size_t>(w) * h) {
    for (int32_t y = 0; y < h; ++y) rows.push_back(values.data() + static_cast<size_t>(y) * w);
  }
};

enum class Fill { kRandom, kZero, kMaximum, kAlternating };

const char* fill_name(Fill fill) {
  switch (fill) {
    case Fill::kRandom: return "random";
    case Fill::kZero: return "all 0";
    case Fill::kMaximum: return "all maximum";
    case Fill::kAlternating: return "0 and maximum alternating";
  }
  return "";
}

// Random values include maximum itself: for 255 the draw is taken modulo 256, giving 0 to 255.
// Adding the 1 in unsigned arithmetic keeps the modulus from overflowing a signed int. The other
// fills never draw from random, so the seed has no effect on them.
int32_t fill_value(Fill fill, int32_t maximum, size_t index, std::mt19937& random) {
  switch (fill) {
    case Fill::kRandom: return static_cast<int32_t>(random() % (static_cast<uint32_t>(maximum) + 1));
    case Fill::kZero: return 0;
    case Fill::kMaximum: return maximum;
    case Fill::kAlternating: return index % 2 == 0 ? 0 : maximum;
  }
  return 0;
}

// The generator restarts from the seed on each call, so a failing case repeats exactly, and
// buffers that should differ need different seeds. Maximum must fit T, because values are narrowed
// without a check: 255 * 16 * 16 = 65280 still fits uint16_t.
template <typename T>
void fill_values(std::vector<T>& values, Fill fill, int32_t maximum, uint32_t seed) {
  std::mt19937 random(seed);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<T>(fill_value(fill, maximum, i, random));
}

// The reference of an extreme fill is the opposite extreme, so errors are largest.
Fill opposite(Fill fill) {
  if (fill == Fill::kZero) return Fill::kMaximum;
  if (fill == Fill::kMaximum) return Fill::kZero;
  return fill;
}

const Fill kFills[] = {Fill::kRandom, Fill::kZero, Fill::kMaximum, Fill::kAlternating};

// Holds the two kernel tables to compare. A skip raised in SetUp keeps the test body from running,
// so the bodies use fast_ without checking it for null.
class FastKernels : public testing::Test {
 protected:
  void SetUp() override {
    fast_ = avx2_search_kernels();
    if (fast_ == nullptr) GTEST_SKIP() << "no AVX2 kernels on this processor";
  }
  const SearchKernels& plain_ = plain_search_kernels();
  const SearchKernels* fast_ = nullptr;
};

std::vector<uint32_t> random_masks(int32_t count, uint32_t seed) {
  std::mt19937 random(seed);
  // Rounds count up to whole words and adds a spare one that stays zero: 46 candidates take 2
  // words plus the spare. A stray bit written there shows when the whole vectors are compared.
  std::vector<uint32_t> masks(static_cast<size_t>(count + 31) / 32 + 1, 0);
  for (int32_t i = 0; i < count; ++i)
    if (random() % 3 == 0) masks[static_cast<size_t>(i / 32)] |= 1u << (i % 32);
  return masks;
}

}  // namespace

TEST_F(FastKernels, WholeBlockFilterMatchesPlainOnEveryRunLength) {
  // 255 * 2048 * 2048 is the largest whole-block sum the engine allows.
  const int32_t maximum = 255 * 2048 * 2048;
  // The maximum is 1069547520, so maximum + 1 and the difference of two sums both stay within
  // int32_t.
  std::vector<int32_t> sums(200);
  for (Fill fill : kFills) {
    fill_values(sums, fill, maximum, 7);
    // The lengths lie around 8, the int32 lanes of an AVX2 register, and around 32 and 64, where
    // mask words end. 97 leaves one candidate after three full words.
    for (int32_t count : {1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 97, 200}) {
      for (int32_t block_sum : {0, maximum / 2, maximum}) {
        for (int32_t bound : {0, 1, maximum / 3, maximum, maximum + 1}) {
          // Both buffers start from the same non-zero pattern, so a word written by one kernel and
          // left alone by the other shows as a difference. The longest run, 200, needs 7 words;
          // the eighth reveals a write past the end.
          std::vector<uint32_t> plain(8, 0xDEADBEEF);
          std::vector<uint32_t> fast(8, 0xDEADBEEF);
          const uint32_t plain_any = plain_.filter(sums.data(), count, block_sum, bound, plain.data());
          const uint32_t fast_any = fast_->filter(sums.data(), count, block_sum, bound, fast.data());
          ASSERT_EQ(plain_any, fast_any);
          ASSERT_EQ(plain, fast) << fill_name(fill) << " count " << count << " sum " << block_sum
                                 << " bound " << bound;
        }
      }
    }
  }
}

TEST_F(FastKernels, NarrowFilterMatchesPlainOnEveryRunLength) {
  // 16-bit whole-block sums go up to 255 * 16 * 16; the kernel reads up to 32
  // entries past the run, which the engine's planes have as padding.
  const int32_t maximum = 255 * 16 * 16;
  // The 32 extra entries are filled by the same rule as the run, so a kernel that lets entries
  // past count into the mask can be told from the plain one.
  std::vector<uint16_t> sums(200 + 32);
  for (Fill fill : kFills) {
    fill_values(sums, fill, maximum, 29);
    for (int32_t count : {1, 15, 16, 17, 31, 32, 33, 64, 100, 200}) {
      for (int32_t block_sum : {0, 1, maximum / 2, maximum}) {
        // The largest distance is 65280. The bound 65281 still fits 16 bits but 70000 does not:
        // cut to 16 bits it would become 4464 and change the outcome.
        for (int32_t bound : {0, 1, 2, maximum / 3, maximum, maximum + 1, 70000}) {
          std::vector<uint32_t> plain(8, 0xDEADBEEF);
          std::vector<uint32_t> fast(8, 0xDEADBEEF);
          const uint32_t plain_any =
              plain_.narrow_filter(sums.data(), count, block_sum, bound, plain.data());
          const uint32_t fast_any =
              fast_->narrow_filter(sums.data(), count, block_sum, bound, fast.data());
          ASSERT_EQ(plain_any, fast_any);
          ASSERT_EQ(plain, fast) << fill_name(fill) << " count " << count << " sum " << block_sum
                                 << " bound " << bound;
        }
      }
    }
  }
}

TEST_F(FastKernels, NarrowTwoLevelFilterMatchesPlain) {
  // Quarter sums of blocks up to 16 x 16 go up to 255 * 8 * 8; rows carry the
  // 32 readable entries past the last read that the engine's planes have.
  const int32_t top_maximum = 255 * 16 * 16;
  const int32_t quarter_maximum = 255 * 8 * 8;
  for (int32_t half : {1, 2, 4, 8}) {
    for (Fill fill : kFills) {
      std::vector<uint16_t> top(160 + 32);
      // The upper and lower rows are longer than top by half entries, so that index i + half is
      // still inside them for the last candidate: 159 + 8 = 167 with half 8.
      std::vector<uint16_t> upper(160 + half + 32);
      std::vector<uint16_t> lower(160 + half + 32);
      fill_values(top, fill, top_maximum, 31);
      fill_values(upper, fill, quarter_maximum, 37);
      fill_values(lower, opposite(fill), quarter_maximum, 41);
      for (int32_t count : {1, 16, 31, 32, 33, 100, 160}) {
        for (const int32_t quarter : {0, quarter_maximum / 2, quarter_maximum}) {
          // The entries stay within 0 to quarter_maximum but are not all equal, so pairing them
          // with the wrong sums can change the result. For quarter 0 they are 0, 16320, 0 and 0.
          // They need not add up to block_sum.
          const int32_t quarters[4] = {quarter, quarter_maximum - quarter, quarter / 3, quarter};
          // A block sum near the top values, so that the quarter level decides.
          for (int32_t block_sum : {0, top_maximum / 2, top_maximum}) {
            for (int32_t bound : {0, 1, 5000, top_maximum / 2, top_maximum + 1, 70000}) {
              std::vector<uint32_t> plain(8, 0xDEADBEEF);
              std::vector<uint32_t> fast(8, 0xDEADBEEF);
              const uint32_t plain_any = plain_.narrow_two_level_filter(
                  top.data(), upper.data(), lower.data(), half, count, block_sum, quarters,
                  bound, plain.data());
              const uint32_t fast_any = fast_->narrow_two_level_filter(
                  top.data(), upper.data(), lower.data(), half, count, block_sum, quarters,
                  bound, fast.data());
              ASSERT_EQ(plain_any, fast_any);
              ASSERT_EQ(plain, fast) << fill_name(fill) << " half " << half << " count "
                                     << count << " sum " << block_sum << " bound " << bound;
            }
          }
        }
      }
    }
  }
}

TEST_F(FastKernels, TileFilterMatchesPlain) {
  // Tile ranges of quarter sums up to 255 * 8 * 8, each tile's least at most
  // its greatest; rows carry the 32 readable entries past the last tile.
  const int32_t maximum = 255 * 8 * 8;
  for (Fill fill : kFills) {
    std::vector<std::vector<uint16_t>> least(4, std::vector<uint16_t>(100 + 32));
    std::vector<std::vector<uint16_t>> greatest(4, std::vector<uint16_t>(100 + 32));
    for (uint32_t k = 0; k < 4; ++k) {
      fill_values(least[k], fill, maximum, 43 + k);
      fill_values(greatest[k], opposite(fill), maximum, 53 + k);
      // Restores least <= greatest at each entry, padding included. The zero and maximum fills
      // both end up as the full range 0 to 16320, while the alternating fill gives ranges of a
      // single value, either 0 or 16320.
      for (size_t i = 0; i < least[k].size(); ++i)
        if (least[k][i] > greatest[k][i]) std::swap(least[k][i], greatest[k][i]);
    }
    const uint16_t* minimum[4] = {least[0].data(), least[1].data(), least[2].data(),
                                  least[3].data()};
    const uint16_t* maximum_rows[4] = {greatest[0].data(), greatest[1].data(),
                                       greatest[2].data(), greatest[3].data()};
    for (int32_t count : {1, 15, 16, 17, 31, 32, 33, 64, 100}) {
      for (const int32_t quarter : {0, 1, maximum / 2, maximum}) {
        const int32_t quarters[4] = {quarter, maximum - quarter, quarter / 3, quarter};
        // A quarter lies at most 16320 outside its range, so four cost at most 65280. The bounds
        // step across that total, and 70000 no longer fits 16 bits.
        for (int32_t bound : {0, 1, 2, 5000, maximum, 4 * maximum, 4 * maximum + 1, 70000}) {
          std::vector<uint32_t> plain(8, 0xDEADBEEF);
          std::vector<uint32_t> fast(8, 0xDEADBEEF);
          const uint32_t plain_any =
              plain_.tile_filter(minimum, maximum_rows, count, quarters, bound, plain.data());
          const uint32_t fast_any =
              fast_->tile_filter(minimum, maximum_rows, count, quarters, bound, fast.data());
          ASSERT_EQ(plain_any, fast_any);
          ASSERT_EQ(plain, fast) << fill_name(fill) << " count " << count << " quarter "
                                 << quarter << " bound " << bound;
        }
      }
    }
  }
}

// Checks worked values, because comparing two kernels would miss a mistake they share. Without the
// FastKernels fixture it also tests the plain kernel on a processor that has no AVX2.
TEST(SearchKernels, ATileIsKeptExactlyWhenItsQuarterBoundIsBelowTheBest) {
  // One tile whose ranges are [100, 200] for every quarter: a reference inside
  // them costs 0, one 50 below the least in two quarters costs 100.
  std::vector<uint16_t> least(33, 100), greatest(33, 200);
  const uint16_t* minimum[4] = {least.data(), least.data(), least.data(), least.data()};
  const uint16_t* maximum[4] = {greatest.data(), greatest.data(), greatest.data(),
                                greatest.data()};
  const int32_t inside[4] = {100, 150, 200, 120};
  // 50 is 50 under the least and 250 is 50 over the greatest, while 150 and 120 lie inside: 50 + 0
  // + 50 + 0 = 100. In the set above, 100 and 200 cost nothing because the range includes its
  // ends.
  const int32_t outside[4] = {50, 150, 250, 120};
  std::vector<const SearchKernels*> sets = {&plain_search_kernels()};
  if (avx2_search_kernels() != nullptr) sets.push_back(avx2_search_kernels());
  for (const SearchKernels* kernels : sets) {
    SCOPED_TRACE(kernels->name);
    // One word serves all four calls. After the last it must be exactly 1, with nothing of the
    // start pattern left in the 31 bits beyond the single tile.
    uint32_t mask = 0xDEADBEEF;
    // The comparison is strict: cost 0 passes bound 1 but not bound 0, and cost 100 passes 101 but
    // not 100.
    EXPECT_EQ(kernels->tile_filter(minimum, maximum, 1, inside, 1, &mask), 1u);
    EXPECT_EQ(kernels->tile_filter(minimum, maximum, 1, inside, 0, &mask), 0u);
    EXPECT_EQ(kernels->tile_filter(minimum, maximum, 1, outside, 100, &mask), 0u);
    EXPECT_EQ(kernels->tile_filter(minimum, maximum, 1, outside, 101, &mask), 1u);
    EXPECT_EQ(mask, 1u);
  }
}

TEST_F(FastKernels, LevelErrorsAndLevelFilterMatchPlain) {
  struct Level {
    // A block covers side x side sums, each taken over step x step pixels.
    int32_t step;
    int32_t side;
  };
  // (step, side) pairs of real levels: block 2^(log2(step) + log2(side)).
  const Level levels[] = {{1, 1}, {2, 1}, {1, 4}, {2, 4}, {4, 2}, {8, 8}, {1, 16}, {16, 4}};
  for (const Level& level : levels) {
    const int32_t block = level.step * level.side;
    const int32_t width = block + 45;  // odd, so runs end off any multiple of 8
    const int32_t height = block + 3;
    const int32_t maximum = 255 * level.step * level.step;
    for (Fill fill : kFills) {
      SumLevel candidate(width, height);
      fill_values(candidate.values, fill, maximum, 11);
      std::vector<int32_t> reference(static_cast<size_t>(level.side) * level.side);
      fill_values(reference, opposite(fill), maximum, 13);
      const int32_t columns = width - block + 1;
      SCOPED_TRACE(testing::Message() << fill_name(fill) << " step " << level.step << " side "
                                      << level.side);
      for (int32_t y : {0, height - block}) {
        // The last bound is one more than the largest possible error, maximum for each of side *
        // side sums. With step 16 and side 4 it is 65280 * 16 + 1 = 1044481.
        for (int32_t bound : {0, maximum, maximum * level.side * level.side + 1}) {
          // Steps of 5 start the groups at varying remainders modulo 8. There are 46 candidates,
          // so the last start, 45, leaves a single lane.
          for (int32_t x = 0; x < columns; x += 5) {
            const int32_t lanes = std::min(kCandidateLanes, columns - x);
            int32_t plain_out[kCandidateLanes] = {};
            int32_t fast_out[kCandidateLanes] = {};
            const uint32_t plain_mask = plain_.level_errors(
                reference.data(), candidate.rows.data(), level.step, level.side, y, x, lanes,
                bound, plain_out);
            const uint32_t fast_mask = fast_->level_errors(
                reference.data(), candidate.rows.data(), level.step, level.side, y, x, lanes,
                bound, fast_out);
            ASSERT_EQ(plain_mask, fast_mask) << "x " << x << " lanes " << lanes;
            // Errors are compared for the lanes in use whether or not their mask bit is set, so a
            // kernel that gives up early must still leave the same numbers as the plain one.
            for (int32_t lane = 0; lane < lanes; ++lane)
              ASSERT_EQ(plain_out[lane], fast_out[lane]) << "x " << x << " lane " << lane;
          }
          for (int32_t first : {0, 3}) {
            const int32_t count = columns - first;
            std::vector<uint32_t> plain = random_masks(count, 17);
            // The mask is input as well as output, so the copy has to be taken before the first
            // call can change it.
            std::vector<uint32_t> fast = plain;
            const uint32_t plain_any =
                plain_.level_filter(reference.data(), candidate.rows.data(), level.step,
                                    level.side, y, first, count, bound, plain.data());
            const uint32_t fast_any =
                fast_->level_filter(reference.data(), candidate.rows.data(), level.step,
                                    level.side, y, first, count, bound, fast.data());
            ASSERT_EQ(plain_any, fast_any);
            ASSERT_EQ(plain, fast) << "first " << first << " bound " << bound;
          }
        }
      }
    }
  }
}

TEST_F(FastKernels, PixelErrorsMatchPlainForEveryBlockSize) {
  for (int32_t block : {1, 2, 4, 8, 16, 32, 64, 128, 256}) {
    const int32_t width = block + 21;
    const int32_t height = block + 2;
    const int32_t stride = width + 5;  // rows spaced wider than the image, as in the engine
    for (Fill fill : kFills) {
      // 16 readable bytes past the last pixel, as the engine's planes have.
      std::vector<uint8_t> plane(static_cast<size_t>(stride) * height + 16);
      fill_values(plane, fill, 255, 19);
      std::vector<uint8_t> reference(static_cast<size_t>(block) * block);
      fill_values(reference, opposite(fill), 255, 23);
      const int32_t columns = width - block + 1;
      SCOPED_TRACE(testing::Message() << fill_name(fill) << " block " << block);
      for (int32_t y : {0, height - block}) {
        for (int32_t x = 0; x < columns; x += 3) {
          const int32_t lanes = std::min(kCandidateLanes, columns - x);
          // At block 256 the largest error is 255 * 65536 = 16711680, so the products fit int32_t.
          // Half of it is a bound that an error can cross partway down the block; the last bound
          // lies beyond any error.
          for (int32_t bound : {0, 255 * block * block / 2, 255 * block * block + 1}) {
            int32_t plain_out[kCandidateLanes] = {};
            int32_t fast_out[kCandidateLanes] = {};
            const uint32_t plain_mask =
                plain_.pixel_errors(reference.data(), plane.data(), static_cast<size_t>(stride),
                                    block, y, x, lanes, bound, plain_out);
            const uint32_t fast_mask =
                fast_->pixel_errors(reference.data(), plane.data(), static_cast<size_t>(stride),
                                    block, y, x, lanes, bound, fast_out);
            ASSERT_EQ(plain_mask, fast_mask) << "x " << x << " lanes " << lanes;
            for (int32_t lane = 0; lane < lanes; ++lane)
              ASSERT_EQ(plain_out[lane], fast_out[lane]) << "x " << x << " lane " << lane;
          }
        }
      }
    }
  }
}

// Tiled planes of `rows` x `spacing` tiles, as a job of 8 x 8 (whose
// quarters are the 4 x 4 sums) or 16 x 16 blocks lays them out.
struct TiledPlanes {
  // Tiles from one row to the next. Tile (row, column) has number row * spacing + column, and its
  // lane n is entry number * kTileLanes + n.
  int32_t spacing;
  int32_t rows;
  bool large;
  std::vector<uint16_t> quarters, fours;

  TiledPlanes(int32_t tile_spacing, int32_t tile_rows, bool sixteen)
      : spacing(tile_spacing), rows(tile_rows), large(sixteen) {
    // Both planes get their full size for either block size, so a test can change large later
    // without building new planes.
    const size_t entries = static_cast<size_t>(spacing) * rows * kTileLanes;
    quarters.assign(entries, 0);
    fours.assign(entries, 0);
  }
  // The result points into this object's vectors and copies the settings of the moment, so it must
  // not outlive the object and has to be fetched again after large changes. A null second plane
  // means there is no 4 x 4 level below the quarters. The last field is how many tiles apart
  // neighbouring quarters lie.
  TiledSums sums() const {
    return {quarters.data(), large ? fours.data() : nullptr, spacing, large ? 2 : 1};
  }
};

TEST(SearchKernels, ATileKeepsTheCandidatesBelowTheBoundAtEveryLevel) {
  std::vector<const SearchKernels*> sets = {&plain_search_kernels()};
  if (avx2_search_kernels() != nullptr) sets.push_back(avx2_search_kernels());
  // The reference block sums to 7 with every quarter and 4 x 4 sum 0.
  const uint16_t reference[21] = {7};
  // Candidate lane 5 of tile 0 has quarters 3 and 4 (its block sum matches:
  // error 0; quarter error 7) and one 4 x 4 sum of 8 (error 8); every other
  // candidate sums to 0 (block error 7, the finer errors 0).
  TiledPlanes planes(6, 6, true);
  // Tile 0 starts at entry 0, so this is its lane 5. The quarters of a 16 x 16 block lie in tiles
  // 0, 2, 12 and 14; those in 2 and 12 stay 0, and 3 + 4 = 7 equals the reference's block sum.
  planes.quarters[5] = 3;
  planes.quarters[(2 * 6 + 2) * kTileLanes + 5] = 4;  // the quarter down and right
  planes.fours[(1 * 6 + 3) * kTileLanes + 5] = 8;     // 4 x 4 sum (1, 3)
  const TiledSums sums = planes.sums();
  const uint32_t all = 0xFFFF;
  const uint32_t lane_5 = 1u << 5;
  for (const SearchKernels* kernels : sets) {
    SCOPED_TRACE(kernels->name);
    // The error of each level is held against the bound separately and not added up: lane 5 has 0,
    // 7 and 8, and passes because none of them reaches 9.
    EXPECT_EQ(kernels->tile_sum_filter(sums, 0, reference, all, 9), all);
    EXPECT_EQ(kernels->tile_sum_filter(sums, 0, reference, all, 8), all & ~lane_5)
        << "the 4 x 4 error 8 reaches the bound 8";
    EXPECT_EQ(kernels->tile_sum_filter(sums, 0, reference, all, 7), 0u)
        << "the block errors 7 and the quarter error 7 reach the bound 7";
    EXPECT_EQ(kernels->tile_sum_filter(sums, 0, reference, 0x00F0, 9), 0x00F0u)
        << "only the lanes asked for";
    EXPECT_EQ(kernels->tile_sum_filter(sums, 0, reference, all, 0), 0u);
  }
  // 8 x 8 blocks: quarters one tile apart, so lane 5 has the quarter 3 alone
  // (block error 4, quarter error 3) and no 4 x 4 level beyond them.
  planes.large = false;
  // The earlier view still holds the distance 2 and the 4 x 4 plane, so a new one is needed. The
  // quarters now lie in tiles 0, 1, 6 and 7, which leaves out the 4 in tile 14.
  const TiledSums small = planes.sums();
  for (const SearchKernels* kernels : sets) {
    SCOPED_TRACE(kernels->name);
    EXPECT_EQ(kernels->tile_sum_filter(small, 0, reference, all, 5), lane_5);
    EXPECT_EQ(kernels->tile_sum_filter(small, 0, reference, all, 4), 0u);
  }
}

TEST_F(FastKernels, TileSumFilterMatchesPlain) {
  for (bool large : {false, true}) {
    // The largest sums of each level for 8 x 8 or 16 x 16 blocks.
    const int32_t four_maximum = 255 * 16;
    // A 4 x 4 sum reaches 4080, an 8 x 8 sum 16320 and a 16 x 16 sum 65280. The quarters of 8 x 8
    // blocks are 4 x 4 sums themselves, so they share that maximum.
    const int32_t block_maximum = large ? 255 * 256 : 255 * 64;
    const int32_t quarter_maximum = large ? 255 * 64 : four_maximum;
    for (Fill fill : kFills) {
      TiledPlanes planes(9, 7, large);
      fill_values(planes.quarters, fill, quarter_maximum, 37);
      fill_values(planes.fours, fill, four_maximum, 41);
      // One block sum, 4 quarters and 16 sums of 4 x 4 make 21 entries, with the block sum first.
      std::vector<uint16_t> reference(21);
      fill_values(reference, opposite(fill), four_maximum, 43);
      // The fill stops at 4080, so the block sum is raised separately. Against planes of zeros the
      // block error then reaches its largest value.
      reference[0] = static_cast<uint16_t>(opposite(fill) == Fill::kMaximum ? block_maximum
                                                                            : reference[0]);
      const TiledSums sums = planes.sums();
      SCOPED_TRACE(testing::Message() << fill_name(fill) << (large ? " 16 x 16" : " 8 x 8"));
      // Tiles 0, 4, 11 and 23. A 16 x 16 block reaches 3 tiles right and down: from tile 23, row 2
      // and column 5, that is row 5 and column 8, the last column of the 9 x 7 planes.
      for (size_t tile : {size_t{0}, size_t{4}, size_t{9 + 2}, size_t{2 * 9 + 5}}) {
        for (uint32_t lanes : {0xFFFFu, 0x1234u, 0x8001u, 0u}) {
          for (int32_t bound : {0, 1, 100, 4000, 20000, block_maximum, block_maximum + 1, 70000}) {
            ASSERT_EQ(plain_.tile_sum_filter(sums, tile, reference.data(), lanes, bound),
                      fast_->tile_sum_filter(sums, tile, reference.data(), lanes, bound))
                << "tile " << tile << " lanes " << lanes << " bound " << bound;
          }
        }
      }
    }
  }
}

TEST_F(FastKernels, OneCandidatesPixelErrorMatchesPlainForEveryBlockSize) {
  for (int32_t block : {1, 2, 4, 8, 16, 32}) {
    const int32_t width = block + 9;
    const int32_t height = block + 2;
    const int32_t stride = width + 3;
    for (Fill fill : kFills) {
      // No padding is added, unlike the planes for pixel_errors. Past the last pixel there are
      // just the 3 bytes that separate rows, so a load wider than the block could leave the buffer
      // at the bottom right.
      std::vector<uint8_t> plane(static_cast<size_t>(stride) * height);
      fill_values(plane, fill, 255, 47);
      // The reference block is read out of a picture of its own, 5 bytes
      // wider than the block.
      const size_t reference_stride = static_cast<size_t>(block) + 5;
      std::vector<uint8_t> reference(reference_stride * block);
      fill_values(reference, opposite(fill), 255, 53);
      SCOPED_TRACE(testing::Message() << fill_name(fill) << " block " << block);
      // pixel_error takes no bound, so the full error is compared, at each of the 3 rows and 10
      // columns where the block fits.
      for (int32_t y : {0, 1, height - block})
        for (int32_t x = 0; x <= width - block; ++x)
          ASSERT_EQ(plain_.pixel_error(reference.data(), reference_stride, plane.data(),
                                       static_cast<size_t>(stride), block, y, x),
                    fast_->pixel_error(reference.data(), reference_stride, plane.data(),
                                       static_cast<size_t>(stride), block, y, x))
              << "x " << x << " y " << y;
    }
  }
}

TEST(SearchKernels, TheActiveSetIsTheFastestTheProcessorHas) {
  const SearchKernels* fast = avx2_search_kernels();
  const std::string expected = fast != nullptr ? fast->name : plain_search_kernels().name;
  const char* requested = std::getenv("QUENBY_KERNELS");
  // A set chosen through the environment need not be the fastest, so the expectation below would
  // not apply.
  if (requested != nullptr) GTEST_SKIP() << "QUENBY_KERNELS chooses the kernels";
  EXPECT_EQ(active_search_kernels().name, expected);
}
