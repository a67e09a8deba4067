/*
 * Runs motion estimation and its helper steps on small synthetic images and checks the stored
 * vectors against an exhaustive search or worked values. Constructing an EngineJob with the image
 * size, block size and search range prepares the shared globals, such as block_count, motion_field
 * and deviation_map, so it has to come before any call or read that uses them. Results lie in
 * columns counted from 1, in raster order of the blocks, with the horizontal displacement in row 1
 * and the vertical one in row 2. Many tests first fill the field with a marker value, to tell a
 * stored zero from a column left alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/engine_job.h"
#include "support/oracle.h"

namespace {

// Far outside any displacement possible in these images, which are at most 100 pixels wide and
// high.
constexpr float kUntouched = 777.0f;

// Needs a current EngineJob, since block_count and the field belong to it. With a block_count of 0
// nothing is filled.
void fill_field(float** field, float value) {
  for (int32_t k = 1; k <= block_count; ++k) field[1][k] = field[2][k] = value;
}

}  // namespace

TEST(MotionField, IdenticalImagesGiveZeroEverywhere) {
  const GreyImage image = textured_image(64, 40, 2);
  EngineJob job(64, 40, 8, 8);
  fill_field(motion_field, kUntouched);
  float** field = estimate_motion_field(image.data(), image.data(), 2, 0.0f);
  EXPECT_EQ(field, motion_field);
  for (int32_t k = 1; k <= block_count; ++k) {
    EXPECT_EQ(field[1][k], 0.0f);
    EXPECT_EQ(field[2][k], 0.0f);
  }
}

TEST(MotionField, WritesOnlyTheWholeBlocksOfTheGrid) {
  struct Case {
    int32_t width, height, block, written, count;
  };
  // 100 x 100 with B = 8: 144 whole blocks of 156 columns; 20 x 20: 4 of 6;
  // 4 x 100: no whole block; 100 x 4: none either.
  const Case cases[] = {{100, 100, 8, 144, 156}, {20, 20, 8, 4, 6}, {4, 100, 8, 0, 6},
                        {100, 4, 8, 0, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const GreyImage image1 = random_image(c.width, c.height, 3);
    const GreyImage image2 = random_image(c.width, c.height, 4);
    EngineJob job(c.width, c.height, c.block, 4);
    // The count follows the area, 100 * 100 / 64 = 156 rounded down, while 12 * 12 = 144 whole
    // blocks fit, so the last 12 columns belong to no block.
    ASSERT_EQ(block_count, c.count);
    fill_field(motion_field, kUntouched);
    estimate_motion_field(image1.data(), image2.data(), 2, 0.0f);
    for (int32_t k = 1; k <= block_count; ++k) {
      // Checks both ways: columns up to written must have changed, and those after them must still
      // hold the marker.
      EXPECT_EQ(motion_field[1][k] != kUntouched, k <= c.written) << "column " << k;
      EXPECT_EQ(motion_field[2][k] != kUntouched, k <= c.written) << "column " << k;
    }
  }
}

TEST(MotionField, UnknownDirectionStoresZeroForEveryBlock) {
  const GreyImage image1 = textured_image(32, 32, 1);
  const GreyImage image2 = shifted_image(image1, 2, 1);
  EngineJob job(32, 32, 8, 4);
  for (int32_t direction : {0, 3, -1}) {
    // Refilled for each direction, so that zeros left by the previous pass cannot satisfy the
    // checks.
    fill_field(motion_field, kUntouched);
    estimate_motion_field(image1.data(), image2.data(), direction, 0.0f);
    for (int32_t k = 1; k <= block_count; ++k) {
      EXPECT_EQ(motion_field[1][k], 0.0f);
      EXPECT_EQ(motion_field[2][k], 0.0f);
    }
  }
}

TEST(SingleBlock, ClampsTheCentreIntoTheImage) {
  // A unique pattern makes every block's displacement depend on its corner.
  const GreyImage image1 = random_image(40, 24, 6);
  const GreyImage image2 = shifted_image(image1, 2, 1);
  struct Case {
    int32_t centre_x, centre_y, corner_x, corner_y;
  };
  // The corner is the centre minus half a block, 4, held within 0 to 32 across and 0 to 16 down:
  // (39, 23) gives (35, 19) and then (32, 16).
  const Case cases[] = {{4, 4, 0, 0}, {0, 0, 0, 0}, {39, 23, 32, 16}, {-50, 500, 0, 16},
                        {20, 11, 16, 7}};
  for (const Case& c : cases) {
    EngineJob job(40, 24, 8, 3);
    float** field = match_single_block(image1.data(), image2.data(), 2, c.centre_x, c.centre_y);
    int32_t row = 0;
    int32_t column = 0;
    // Row and column come back as positions in the image, so the corner is subtracted from them
    // below to get the displacement.
    exhaustive_search(image2, image1, 8, 3, c.corner_y, c.corner_x, c.corner_y, c.corner_x, row,
                      column);
    EXPECT_EQ(field[1][1], column - c.corner_x) << c.centre_x << "," << c.centre_y;
    EXPECT_EQ(field[2][1], row - c.corner_y) << c.centre_x << "," << c.centre_y;
  }
}

TEST(SingleBlock, WritesOnlyColumnOne) {
  const GreyImage image1 = textured_image(48, 48, 8);
  const GreyImage image2 = shifted_image(image1, -3, 2);
  EngineJob job(48, 48, 8, 8);
  fill_field(motion_field, kUntouched);
  fill_field(block_centres, kUntouched);
  fill_field(vector_ends, kUntouched);
  match_single_block(image1.data(), image2.data(), 2, 20, 20);
  // The vector is the opposite of the (-3, 2) passed to shifted_image.
  EXPECT_EQ(motion_field[1][1], 3.0f);
  EXPECT_EQ(motion_field[2][1], -2.0f);
  for (int32_t k = 2; k <= block_count; ++k) EXPECT_EQ(motion_field[1][k], kUntouched);
  // This loop starts at column 1, because the single-block call stores its displacement but no
  // centre or vector end.
  for (int32_t k = 1; k <= block_count; ++k) {
    EXPECT_EQ(block_centres[1][k], kUntouched);
    EXPECT_EQ(vector_ends[2][k], kUntouched);
  }
}

TEST(SingleBlock, NoBlockOrUnknownDirectionGivesZeroNotStaleValues) {
  struct Case {
    int32_t width, height, block, direction;
    const char* why;
  };
  const Case cases[] = {{4, 100, 8, 2, "narrower than a block"},
                        {100, 4, 8, 2, "lower than a block"},
                        {32, 32, 8, 0, "direction 0"},
                        {32, 32, 8, 3, "direction 3"}};
  for (const Case& c : cases) {
    const GreyImage image1 = random_image(c.width, c.height, 1);
    const GreyImage image2 = random_image(c.width, c.height, 2);
    EngineJob job(c.width, c.height, c.block, 8);
    // 4 * 100 / 64 gives 6 columns although no block fits, so fill_field really puts a stale value
    // into column 1 for the call to clear.
    ASSERT_GE(block_count, 1) << c.why;
    fill_field(motion_field, kUntouched);
    match_single_block(image1.data(), image2.data(), c.direction, 5, 5);
    EXPECT_EQ(motion_field[1][1], 0.0f) << c.why;
    EXPECT_EQ(motion_field[2][1], 0.0f) << c.why;
  }
}

TEST(SingleBlock, ImageSmallerThanABlockHandsBackAClearedColumn) {
  // block_count is 0 here, yet callers read column 1: it exists and holds (0, 0).
  const GreyImage image = random_image(5, 5, 1);
  EngineJob job(5, 5, 8, 8);
  ASSERT_EQ(block_count, 0);
  float** field = match_single_block(image.data(), image.data(), 2, 2, 2);
  ASSERT_EQ(field, motion_field);
  EXPECT_EQ(field[1][1], 0.0f);
  EXPECT_EQ(field[2][1], 0.0f);
  EXPECT_EQ(estimate_motion_field(image.data(), image.data(), 2, 1.0f), motion_field);
}

TEST(LowTexture, FlatBlocksOfImageOneAreSkipped) {
  // Left half of image 1 flat, right half textured; image 2 moved so that a
  // search would give the flat blocks a non-zero displacement.
  const int32_t width = 64;
  const int32_t height = 32;
  GreyImage image1 = textured_image(width, height, 12);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < 32; ++x) image1.at(x, y) = 100;
  const GreyImage image2 = shifted_image(textured_image(width, height, 13), 2, 2);
  const std::vector<Displacement> searched = exhaustive_motion_field(image1, image2, 8, 4, 2);

  EngineJob job(width, height, 8, 4);
  estimate_motion_field(image1.data(), image2.data(), 2, 1.0f);
  // Guards against an empty pass: at least one flat block must have a searched vector other than
  // (0, 0), or skipping could not be told from searching.
  bool a_skip_mattered = false;
  for (int32_t k = 1; k <= 32; ++k) {
    // (k - 1) % 8 is the block's column and times 8 its left pixel: k = 4 starts at 24 and is
    // flat, k = 5 starts at 32 and is textured.
    const bool flat = ((k - 1) % 8) * 8 < 32;
    const Displacement expected = flat ? Displacement{0, 0} : searched[k - 1];
    a_skip_mattered |= flat && !(searched[k - 1] == Displacement{0, 0});
    EXPECT_EQ(motion_field[1][k], expected.dx) << "block " << k;
    EXPECT_EQ(motion_field[2][k], expected.dy) << "block " << k;
  }
  EXPECT_TRUE(a_skip_mattered);
  EXPECT_EQ(deviation_map[0], 0.0f);  // flat blocks rescale to 0
}

TEST(LowTexture, UniformImageOneSearchesEveryBlock) {
  const GreyImage image1 = constant_image(48, 32, 77);
  const GreyImage image2 = textured_image(48, 32, 5);
  const std::vector<Displacement> searched = exhaustive_motion_field(image1, image2, 8, 6, 1);
  EngineJob job(48, 32, 8, 6);
  // With equal deviations there is no range to rescale, and even a threshold of 50 must not skip a
  // block.
  estimate_motion_field(image1.data(), image2.data(), 1, 50.0f);
  bool some_moved = false;
  for (int32_t k = 1; k <= 24; ++k) {
    EXPECT_EQ(motion_field[1][k], searched[k - 1].dx) << "block " << k;
    EXPECT_EQ(motion_field[2][k], searched[k - 1].dy) << "block " << k;
    some_moved |= !(searched[k - 1] == Displacement{0, 0});
  }
  EXPECT_TRUE(some_moved);
}

TEST(LowTexture, DeviationMapRescalesBlockCornersToFullRange) {
  GreyImage image = constant_image(24, 8, 10);
  for (int32_t x = 8; x < 16; ++x) image.at(x, 3) = 50;   // a little texture
  for (int32_t x = 16; x < 24; ++x) image.at(x, x % 8) = 250;  // most texture
  EngineJob job(24, 8, 8, 4);
  // A block's value sits at its top left pixel, here 0, 8 and 16. The second and third blocks each
  // have 8 pixels changed, by 40 and by 240, so the second falls between the ends, which map to
  // exactly 0 and 255.
  compute_deviation_map(image.data(), deviation_map);
  EXPECT_EQ(deviation_map[0], 0.0f);
  EXPECT_GT(deviation_map[8], 0.0f);
  EXPECT_LT(deviation_map[8], 255.0f);
  EXPECT_EQ(deviation_map[16], 255.0f);
}

TEST(LowTexture, BlocksWithTheSamePixelsInAnotherOrderHaveEqualDeviations) {
  // Every block of image 1 holds the same pixel values, shuffled. Summed in
  // single precision their deviations differ in the last bits, and the
  // rescale would stretch that noise to 0..255 and skip real motion.
  const int32_t block = 16;
  const int32_t width = 4 * block;
  const int32_t height = 2 * block;
  std::mt19937 random(3);
  std::vector<uint8_t> values(block * block);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<uint8_t>(random() % 2 == 0 ? 255 : random() % 256);
  GreyImage image1 = constant_image(width, height, 0);
  std::vector<float> single_precision;
  for (int32_t by = 0; by < height; by += block)
    for (int32_t bx = 0; bx < width; bx += block) {
      // Shuffling in place changes the order of the additions but not the set of values, so the
      // exact deviations are equal.
      std::shuffle(values.begin(), values.end(), random);
      for (int32_t i = 0; i < block * block; ++i) image1.at(bx + i % block, by + i / block) = values[i];
      const std::vector<float> as_floats(values.begin(), values.end());
      single_precision.push_back(std::sqrt(sample_variance(as_floats.data(), block * block)));
    }
  // What std::shuffle makes of a seed depends on the standard library, so the test first confirms
  // that its blocks do show the rounding noise. Without it the checks below would prove little.
  ASSERT_NE(*std::min_element(single_precision.begin(), single_precision.end()),
            *std::max_element(single_precision.begin(), single_precision.end()))
      << "the shuffles should expose single-precision noise";

  const GreyImage image2 = shifted_image(image1, 3, 2);
  EngineJob job(width, height, block, 4);
  estimate_motion_field(image1.data(), image2.data(), 2, 1.0f);
  for (int32_t by = 0; by < height; by += block)
    for (int32_t bx = 0; bx < width; bx += block)
      EXPECT_EQ(deviation_map[by * width + bx], deviation_map[0]) << bx << "," << by;
  const std::vector<Displacement> searched = exhaustive_motion_field(image1, image2, block, 4, 2);
  for (int32_t k = 1; k <= 8; ++k) {
    EXPECT_EQ(motion_field[1][k], searched[k - 1].dx) << "block " << k;
    EXPECT_EQ(motion_field[2][k], searched[k - 1].dy) << "block " << k;
  }
}

TEST(SampleVariance, CorrectedTwoPassVariance) {
  const float four[] = {1, 2, 3, 4};
  // The mean is 2.5 and the squares add up to 2.25 + 0.25 + 0.25 + 2.25 = 5, divided by n - 1 = 3.
  EXPECT_EQ(sample_variance(four, 4), 5.0f / 3.0f);
  // With one value n - 1 would be 0, so fewer than two values give 0 instead of a division.
  EXPECT_EQ(sample_variance(four, 1), 0.0f);
  EXPECT_EQ(sample_variance(four, 0), 0.0f);
  const float same[] = {9, 9, 9};
  EXPECT_EQ(sample_variance(same, 3), 0.0f);
}

namespace {

// Standard deviation of the 3 x 3 pixels around (x, y), divided by 9 and not by 8 as
// sample_variance would. It has no edge check, so (x, y) must lie at least one pixel inside the
// image.
float neighbourhood_deviation(const GreyImage& image, int32_t x, int32_t y) {
  float sum = 0;
  for (int32_t r = y - 1; r <= y + 1; ++r)
    for (int32_t c = x - 1; c <= x + 1; ++c) sum += image.at(c, r);
  const float mean = sum / 9.0f;
  float squares = 0;
  for (int32_t r = y - 1; r <= y + 1; ++r)
    for (int32_t c = x - 1; c <= x + 1; ++c) squares += (image.at(c, r) - mean) * (image.at(c, r) - mean);
  return std::sqrt(squares / 9.0f);
}

}  // namespace

TEST(LocalDeviation, RegionsOfAHundredPixelImage) {
  const GreyImage image = random_image(100, 100, 30);
  // Starts at -1, which no deviation can be, so the zeros expected in the border must come from
  // the call.
  std::vector<float> out(100 * 100, -1.0f);
  EngineJob job(100, 100, 8, 8);
  testing::internal::CaptureStdout();
  compute_local_deviation(image.data(), out.data());
  const std::string printed = testing::internal::GetCapturedStdout();
  // rfind with position 0 matches at the very start, so this asks whether the output begins with
  // the text.
  EXPECT_EQ(printed.rfind("Maxxx=", 0), 0u) << printed;
  EXPECT_EQ(printed.back() == '\n', false);

  float largest = 0;
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      const float v = out[y * 100 + x];
      // There are three regions: a border of 7 pixels is 0, rows 13 to 86 are stretched until
      // their largest value is 255, and rows 7 to 12 and 87 to 92 keep the plain deviation.
      const bool computed = y >= 7 && y < 93 && x >= 7 && x < 93;
      if (!computed) {
        ASSERT_EQ(v, 0.0f) << x << "," << y;
        continue;
      }
      const bool rescaled = y >= 13 && y < 87;
      if (rescaled) {
        largest = std::max(largest, v);
      } else {
        EXPECT_FLOAT_EQ(v, neighbourhood_deviation(image, x, y)) << x << "," << y;
      }
      ASSERT_GE(v, 0.0f);
    }
  EXPECT_FLOAT_EQ(largest, 255.0f);
}

TEST(LocalDeviation, FlatImageStaysUnscaledWithoutDividingByZero) {
  const GreyImage image = constant_image(60, 60, 128);
  std::vector<float> out(60 * 60, -1.0f);
  EngineJob job(60, 60, 8, 8);
  testing::internal::CaptureStdout();
  compute_local_deviation(image.data(), out.data());
  testing::internal::GetCapturedStdout();
  // A NaN from dividing 0 by 0 would fail here too, since NaN equals nothing.
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

class SmoothField : public testing::Test {
 protected:
  // 44 x 36 with B = 8: a grid of 5 x 4 blocks, 24 columns of which 4 lie beyond it.
  SmoothField() : job_(44, 36, 8, 4) {}
  // Turns a block's place in the 5 x 4 grid into its field column: (2, 1) is 1 * 5 + 2 + 1 = 8.
  static int32_t column(int32_t q, int32_t r) { return r * 5 + q + 1; }
  // Writes the 3 x 3 vectors around block (q, r), in raster order.
  static void set_neighbourhood(int32_t q, int32_t r, const float (&xs)[9],
                                const float (&ys)[9]) {
    // The block must be interior, q from 1 to 3 and r from 1 to 2. For q = 0 the left neighbour
    // would wrap to the last block of the row above.
    int32_t n = 0;
    for (int32_t dr = -1; dr <= 1; ++dr)
      for (int32_t dq = -1; dq <= 1; ++dq, ++n) {
        motion_field[1][column(q + dq, r + dr)] = xs[n];
        motion_field[2][column(q + dq, r + dr)] = ys[n];
      }
  }
  EngineJob job_;
};

TEST_F(SmoothField, EqualVectorsStayAndColumnsBeyondTheGridAreNotRead) {
  ASSERT_EQ(block_count, 24);
  for (int32_t k = 1; k <= 20; ++k) {
    motion_field[1][k] = 2.0f;
    motion_field[2][k] = -1.0f;
  }
  for (int32_t k = 21; k <= 24; ++k) motion_field[1][k] = motion_field[2][k] = kUntouched;
  smooth_motion_field(motion_field);
  for (int32_t k = 1; k <= 20; ++k) {
    EXPECT_EQ(motion_field[1][k], 2.0f);
    EXPECT_EQ(motion_field[2][k], -1.0f);
  }
  for (int32_t k = 21; k <= 24; ++k) EXPECT_EQ(motion_field[1][k], kUntouched);
}

TEST_F(SmoothField, InteriorOutliersGoAndTheOuterRingStays) {
  fill_field(motion_field, 0.0f);
  struct Outlier {
    int32_t q, r;
    bool interior;
  };
  // The last three lie in the left column, the top right corner and the bottom row, where a block
  // lacks some of its eight neighbours.
  const Outlier outliers[] = {{2, 1, true}, {0, 2, false}, {4, 0, false}, {2, 3, false}};
  for (const Outlier& o : outliers) motion_field[1][column(o.q, o.r)] = 9.0f;
  smooth_motion_field(motion_field);
  for (const Outlier& o : outliers)
    EXPECT_EQ(motion_field[1][column(o.q, o.r)], o.interior ? 0.0f : 9.0f)
        << "block " << o.q << "," << o.r;
  // Interior blocks beside an outlier keep the majority vector.
  EXPECT_EQ(motion_field[1][column(1, 1)], 0.0f);
  // Of the nine vectors around (1, 2), three start as outliers, from (0, 2), (2, 1) and (2, 3),
  // against six zeros.
  EXPECT_EQ(motion_field[1][column(1, 2)], 0.0f);
}

TEST_F(SmoothField, MedianPicksTheVectorClosestToAllNine) {
  // Around interior block (2, 1): a spread of vectors whose vector median is (1, 1).
  fill_field(motion_field, 0.0f);
  const float xs[9] = {0, 1, 2, 1, 7, 1, 2, 1, 0};
  const float ys[9] = {0, 1, 1, 2, 7, 0, 2, 1, 2};
  // Position 4 is block (2, 1) itself, so its own outlier (7, 7) has to be replaced.
  set_neighbourhood(2, 1, xs, ys);
  smooth_motion_field(motion_field);
  // (1, 1) appears at positions 1 and 7; the later one wins the tie, same vector.
  EXPECT_EQ(motion_field[1][column(2, 1)], 1.0f);
  EXPECT_EQ(motion_field[2][column(2, 1)], 1.0f);
}

TEST_F(SmoothField, MedianOnlyPicksVectorsThatKeepTheBlockInsideTheImage) {
  // Around interior block (1, 1) at pixel (8, 8), every vector keeps its own
  // block inside the 44 x 36 image. The left column's (30, 0), the median of
  // all nine, would move block (1, 1) to x = 38 > 44 - 8; (20, -16) and
  // (0, -16) above it would move it to y = -8. (0, 20) is the median of the rest.
  fill_field(motion_field, 0.0f);
  const float xs[9] = {30, 0, -16, 30, 0, -16, 30, 0, 20};
  const float ys[9] = {0, 20, 0, 0, 0, 20, 0, -16, -16};
  // Block (1, 1) can move by -8 to 28 across and -8 to 20 down. The expected (0, 20) brings it to
  // y = 28 = 36 - 8, the lowest position that fits.
  set_neighbourhood(1, 1, xs, ys);
  smooth_motion_field(motion_field);
  EXPECT_EQ(motion_field[1][column(1, 1)], 0.0f);
  EXPECT_EQ(motion_field[2][column(1, 1)], 20.0f);
}

TEST(SingleBlock, ExtremeCentresArePulledInWithoutOverflow) {
  // Any centre is allowed; the corner arithmetic must not overflow on the way
  // to the clamped block (UBSan would stop the test).
  const GreyImage image1 = textured_image(48, 40, 21);
  const GreyImage image2 = shifted_image(image1, 2, 1);
  struct Case {
    int32_t x, y, corner_x, corner_y;
  };
  // The last corner that fits is (48 - 8, 40 - 8) = (40, 32). Taking half a block from INT32_MIN
  // in 32 bits would already overflow.
  const Case cases[] = {{INT32_MIN, INT32_MIN, 0, 0},
                        {INT32_MAX, INT32_MAX, 40, 32},
                        {INT32_MIN, INT32_MAX, 0, 32}};
  for (const Case& c : cases) {
    EngineJob job(48, 40, 8, 3);
    match_single_block(image1.data(), image2.data(), 2, c.x, c.y);
    int32_t row = 0;
    int32_t column = 0;
    exhaustive_search(image2, image1, 8, 3, c.corner_y, c.corner_x, c.corner_y, c.corner_x, row,
                      column);
    EXPECT_EQ(motion_field[1][1], column - c.corner_x) << c.x << "," << c.y;
    EXPECT_EQ(motion_field[2][1], row - c.corner_y) << c.x << "," << c.y;

    // Hierarchical matching over one halving lays its first window around the
    // unclamped corner, far outside the image, so the coarse block stays where
    // it is (clamped into the 24 x 20 image) and doubled it centres the
    // full-resolution window.
    const int32_t coarse_x = c.corner_x == 0 ? 0 : 24 - 8;
    const int32_t coarse_y = c.corner_y == 0 ? 0 : 20 - 8;
    // This overwrites column 1, so the single-block result has to be checked first.
    match_hierarchical(image1.data(), image2.data(), 2, c.x, c.y, 1);
    // Here the block's corner and the centre of the window differ. For the corner (40, 32) the
    // window is centred on (32, 24), twice the coarse (16, 12). With range 3 it covers columns 29
    // to 35, so the horizontal displacement lies between -11 and -5.
    exhaustive_search(image2, image1, 8, 3, c.corner_y, c.corner_x, 2 * coarse_y, 2 * coarse_x,
                      row, column);
    EXPECT_EQ(motion_field[1][1], column - c.corner_x) << c.x << "," << c.y;
    EXPECT_EQ(motion_field[2][1], row - c.corner_y) << c.x << "," << c.y;
  }
}
