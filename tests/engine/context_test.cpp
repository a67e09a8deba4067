/*
 * Checks the engine's process-wide state through its life: setup_engine derives the levels, block
 * count and storage that the tests read as globals, and release_engine ends their use. A test that
 * left the engine set up would upset later ones, some of which begin by expecting it
 * uninitialized. Parameters the engine refuses end the process, so those tests run it in a child
 * and match its message and exit status.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "engine/engine.h"
#include "support/engine_job.h"
#include "support/oracle.h"

TEST(EngineContext, BlockSizeGivesLevelsAndSteps) {
  struct Case {
    int32_t block, top;
  };
  for (const Case& c : {Case{1, 0}, Case{8, 3}, Case{64, 6}}) {
    EngineJob job(100, 100, c.block, 8);
    // The top level is the base-2 logarithm of the block size: 64 is 2^6, so the levels run from 0
    // to 6 with steps 1 to 64.
    EXPECT_EQ(top_level, c.top);
    for (int32_t k = 0; k <= top_level; ++k) EXPECT_EQ(level_step[k], 1 << k);
  }
}

TEST(EngineContext, BlockCountComesFromThePixelCount) {
  struct Case {
    int32_t width, height, block, count;
  };
  // The count is width * height / (block * block), rounded down, not the number of whole blocks in
  // a grid: 100 * 100 / 64 gives 156, though a 12 x 12 grid holds only 144. Arrays indexed by
  // block must have room for the larger number.
  const Case cases[] = {{100, 100, 8, 156}, {20, 20, 8, 6}, {7, 7, 8, 0}, {64, 64, 64, 1}};
  for (const Case& c : cases) {
    EngineJob job(c.width, c.height, c.block, 4);
    EXPECT_EQ(block_count, c.count) << c.width << " x " << c.height << " B " << c.block;
    // Every column of the three matrices is usable.
    for (int32_t k = 1; k <= block_count; ++k) motion_field[2][k] = block_centres[1][k] = 1.0f;
  }
}

TEST(EngineContext, InitializedFlagFollowsTheLifecycle) {
  EXPECT_FALSE(is_engine_initialized());
  setup_engine(32, 16, 8, 8);
  EXPECT_TRUE(is_engine_initialized());
  EXPECT_TRUE(engine_initialized);
  release_engine();
  EXPECT_FALSE(is_engine_initialized());
  EXPECT_EQ(image_width, 32);  // parameters outlive the release
  EXPECT_EQ(block_size, 8);
}

TEST(EngineContext, StorageMatchesEachJobsSize) {
  struct Job {
    int32_t width, height, block, range;
  };
  // Neighbouring jobs differ in size, and the rounds bring the large ones back after the small, so
  // storage kept from an earlier job would be too short for the writes below.
  const Job jobs[] = {{64, 48, 8, 8}, {17, 300, 16, 3}, {300, 5, 1, 0}, {3, 3, 4, 2}};
  for (int round = 0; round < 3; ++round)
    for (const Job& j : jobs) {
      EngineJob job(j.width, j.height, j.block, j.range);
      EXPECT_EQ(image_pyramid_1->width, j.width);
      EXPECT_EQ(image_pyramid_2->height, j.height);
      // Write every byte the job owns; AddressSanitizer catches a short block.
      for (int32_t k = 0; k <= top_level; ++k)
        for (int32_t y = 0; y < j.height; ++y)
          for (int32_t x = 0; x < j.width; ++x) sum_pyramid_1[k][y][x] = sum_pyramid_2[k][y][x] = k;
      for (size_t i = 0; i < static_cast<size_t>(j.width) * j.height; ++i) deviation_map[i] = 0;
    }
}

TEST(EngineContext, EmptyOrNegativeSizesSetUpAndReleaseCleanly) {
  // Two negative sides have a positive product: -100 * -100 / 64 would give 156 blocks, so the
  // sides must be checked before they are multiplied.
  const int32_t sizes[][2] = {{0, 0}, {0, 50}, {50, 0}, {-100, -100}, {-3, 40}};
  for (const auto& s : sizes) {
    setup_engine(s[0], s[1], 8, 8);
    EXPECT_EQ(block_count, 0);
    EXPECT_TRUE(is_engine_initialized());
    release_engine();
  }
}

TEST(EngineContextDeathTest, BlockSizeMustBeAPowerOfTwo) {
  for (int32_t block : {12, 0, -8, 3}) {
    // Death tests match only what the child writes to standard error, so dup2 sends its standard
    // output there.
    EXPECT_EXIT(
        {
          dup2(2, 1);  // the message goes to standard output
          setup_engine(64, 64, block, 8);
        },
        testing::ExitedWithCode(1), "^This program can only deal with 2\\^n block size\\.\n$")
        << "block size " << block;
  }
}

TEST(EngineContextDeathTest, BlockSizesWhoseSumsOverflowAreRefused) {
  // 255 * B * B must fit a 32-bit sum: 2048 is the largest power of two that does.
  for (int32_t block : {4096, 1 << 30}) {
    // 255 * 2048 * 2048 is 1,069,547,520 and fits a signed 32-bit integer; with 4096 it is
    // 4,278,190,080 and does not. Both sizes here are powers of two, so they pass that check and
    // reach this one.
    EXPECT_EXIT(
        {
          dup2(2, 1);
          setup_engine(64, 64, block, 8);
        },
        testing::ExitedWithCode(1), "^This program can only deal with block sizes up to 2048\\.\n$")
        << "block size " << block;
  }
}

TEST(EngineContextDeathTest, NegativeSearchRangeIsRefused) {
  // INT32_MIN has no positive counterpart in 32 bits, so a check that negated the range first
  // would fail on it.
  for (int32_t range : {-1, -5, INT32_MIN}) {
    EXPECT_EXIT(
        {
          dup2(2, 1);
          setup_engine(64, 64, 8, range);
        },
        testing::ExitedWithCode(1),
        "^This program can only deal with a search range of 0 or more\\.\n$")
        << "range " << range;
  }
}

TEST(EngineContextDeathTest, StorageThatCannotExistIsAFatalAllocationError) {
  // A valid block size on an absurd image: its working storage cannot be had.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        setup_engine(1 << 20, 1 << 20, 2048, 8);
      },
      testing::ExitedWithCode(1), "setup_engine\\(\\): malloc error\\.\n$");
}

TEST(EngineContext, LargestBlockSizeIsAccepted) {
  setup_engine(2048, 2048, 2048, 0);
  EXPECT_EQ(top_level, 11);
  EXPECT_EQ(block_count, 1);
  release_engine();
}

TEST(EngineContext, ReleaseWithoutSetUpAndSecondReleaseDoNothing) {
  release_engine();
  EXPECT_FALSE(is_engine_initialized());
  setup_engine(32, 32, 8, 4);
  release_engine();
  release_engine();
  EXPECT_FALSE(is_engine_initialized());
  // Release also clears the pointer, so no stale address outlives the storage.
  EXPECT_EQ(motion_field, nullptr);
}

TEST(EngineContext, MatricesHaveAClearedColumnEvenWithoutBlocks) {
  // At size 5, 25 / 64 gives no blocks, yet column 1 must exist and hold zeros; at 32 there are 16
  // columns to check.
  for (const int32_t size : {5, 32}) {
    setup_engine(size, size, 8, 4);
    for (float** m : {block_centres, vector_ends, motion_field})
      for (int32_t column = 1; column <= std::max(block_count, 1); ++column) {
        EXPECT_EQ(m[1][column], 0.0f);
        EXPECT_EQ(m[2][column], 0.0f);
      }
    release_engine();
  }
}

TEST(EngineContext, CallsWithoutASetUpDoNothing) {
  // Before any set-up and after a release, every matching and measuring call
  // must return without touching storage that does not exist.
  const GreyImage image = random_image(32, 32, 4);
  float out[32 * 32];
  unsigned char plane[32 * 32] = {};
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      setup_engine(32, 32, 8, 4);
      release_engine();
    }
    ASSERT_FALSE(is_engine_initialized());
    EXPECT_EQ(estimate_motion_field(image.data(), image.data(), 2, 0.0f), nullptr);
    EXPECT_EQ(match_single_block(image.data(), image.data(), 2, 8, 8), nullptr);
    EXPECT_EQ(match_hierarchical(image.data(), image.data(), 2, 8, 8, 1), nullptr);
    build_sum_pyramid(image.data(), sum_pyramid_1);
    // The search takes both by reference. Two different starting values show that it neither
    // overwrites nor swaps them.
    int32_t row = 5;
    int32_t column = 6;
    bsp_search(8, 8, row, column, sum_pyramid_2, sum_pyramid_1);
    EXPECT_EQ(row, 5);
    EXPECT_EQ(column, 6);
    compute_deviation_map(image.data(), out);
    compute_local_deviation(image.data(), out);
    smooth_motion_field(motion_field);
    EXPECT_EQ(compute_block_centres(), nullptr);
    EXPECT_EQ(compute_vector_ends(motion_field), nullptr);
    plot_motion_field(motion_field, plane, true);
  }
}
