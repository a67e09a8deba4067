/*
 * Checks the tables of square block sums that the block search relies on. Entry [k][y][x] is the
 * sum of the square of side 2^k whose top left pixel is (x, y). An EngineJob must exist first,
 * since its block size determines the top level.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "support/engine_job.h"
#include "support/oracle.h"

TEST(SumPyramid, SmallImageWorkedExample) {
  EngineJob job(4, 4, 4, 0);
  GreyImage image = constant_image(4, 4, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) image.at(x, y) = static_cast<uint8_t>(4 * y + x);
  build_sum_pyramid(image.data(), sum_pyramid_1);
  EXPECT_EQ(sum_pyramid_1[0][3][2], 14);
  EXPECT_EQ(sum_pyramid_1[1][0][0], 10);
  // The 2 x 2 square at (2, 2) holds 10, 11, 14 and 15, which sum to 50.
  EXPECT_EQ(sum_pyramid_1[1][2][2], 50);
  EXPECT_EQ(sum_pyramid_1[2][0][0], 120);
}

TEST(SumPyramid, EveryDefinedEntryIsItsSquaresSum) {
  struct Case {
    int32_t width, height, block;
  };
  for (const Case& c : {Case{37, 29, 16}, Case{8, 8, 8}, Case{5, 70, 4}, Case{3, 3, 64}}) {
    EngineJob job(c.width, c.height, c.block, 0);
    const GreyImage image = random_image(c.width, c.height, 7);
    build_sum_pyramid(image.data(), sum_pyramid_2);
    for (int32_t k = 0; k <= top_level; ++k) {
      const int32_t side = 1 << k;
      // Only squares that lie fully inside the image are compared. For the 3 x 3 image with block
      // 64, levels above 1 have none.
      for (int32_t y = 0; y + side <= c.height; ++y)
        for (int32_t x = 0; x + side <= c.width; ++x) {
          int32_t sum = 0;
          for (int32_t m = 0; m < side; ++m)
            for (int32_t n = 0; n < side; ++n) sum += image.at(x + n, y + m);
          ASSERT_EQ(sum_pyramid_2[k][y][x], sum) << "level " << k << " at " << x << "," << y;
        }
    }
  }
}

TEST(SumPyramid, BrightestImageFitsTheTopLevel) {
  EngineJob job(70, 66, 64, 0);
  const GreyImage white = constant_image(70, 66, 255);
  build_sum_pyramid(white.data(), sum_pyramid_1);
  // 64 * 64 * 255 = 1044480, far beyond 16 bits.
  for (int32_t y = 0; y <= 2; ++y)
    for (int32_t x = 0; x <= 6; ++x) EXPECT_EQ(sum_pyramid_1[6][y][x], 1044480);
}
