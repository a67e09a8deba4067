// The input decoding of fuzz_engine must keep every case inside what the
// engine accepts, or the fuzzer would report the engine's deliberate exits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fuzz/engine_input.h"

namespace {

// An empty vector may hand over a null pointer here, together with size 0.
EngineCase decode(const std::vector<uint8_t>& bytes) {
  return decode_engine_case(bytes.data(), bytes.size());
}

EngineHeader header(int32_t width, int32_t height, int32_t exponent, int32_t range,
                    int32_t level_choice) {
  // The fixed values all differ from the defaults of EngineCase, so a field lost on the way shows.
  // Precision choice 2 decodes to 4 steps a pixel, and cost choice 2 stays 2 only for blocks of at
  // least 4.
  return {width, height, exponent, range, 2, 30, -300, 1234, level_choice, true, 2, 2};
}

}  // namespace

TEST(EngineFuzzInput, NoBytesGiveOnePixelBlockOneWithoutRange) {
  const EngineCase c = decode({});
  EXPECT_EQ(c.width, 1);
  EXPECT_EQ(c.height, 1);
  EXPECT_EQ(c.block, 1);
  EXPECT_EQ(c.range, 0);
  EXPECT_EQ(c.direction, 1);
  // Block 1 fits a 1 x 1 image at level 0 and no deeper, so the modulus is 1. A result of -1 would
  // mean that no level fits.
  EXPECT_EQ(c.levels, 0);
  EXPECT_EQ(c.image1.pixels, std::vector<uint8_t>{0});
  EXPECT_EQ(c.image2.pixels, std::vector<uint8_t>{0});
}

TEST(EngineFuzzInput, EncodedHeaderDecodesToTheSameCase) {
  const GreyImage image1 = random_image(20, 10, 1);
  const GreyImage image2 = random_image(20, 10, 2);
  // Block 4 in 20 x 10 allows levels 0 and 1, so level choice 1 survives its modulo. The 400 pixel
  // bytes fill both images exactly, without repeating.
  const EngineCase c = decode(encode_engine_case(header(20, 10, 2, 3, 1), image1, image2));
  EXPECT_EQ(c.width, 20);
  EXPECT_EQ(c.height, 10);
  EXPECT_EQ(c.block, 4);
  EXPECT_EQ(c.range, 3);
  EXPECT_EQ(c.direction, 2);
  EXPECT_EQ(c.threshold, 30.0f);
  EXPECT_EQ(c.centre_x, -300);
  EXPECT_EQ(c.centre_y, 1234);
  EXPECT_EQ(c.levels, 1);
  EXPECT_TRUE(c.clear_plot);
  EXPECT_EQ(c.precision, 4);
  EXPECT_EQ(c.cost, 2);
  EXPECT_EQ(c.image1.pixels, image1.pixels);
  EXPECT_EQ(c.image2.pixels, image2.pixels);
}

TEST(EngineFuzzInput, CentresKeepTheWholeRangeOfTheirType) {
  // 65536 and -65537 are bitwise complements, with one odd byte in the third place, so a byte put
  // back in the wrong position changes the value.
  const int32_t centres[][2] = {
      {INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MIN}, {-1, 0}, {65536, -65537}};
  for (const auto& centre : centres) {
    EngineHeader h = header(20, 10, 2, 3, 1);
    h.centre_x = centre[0];
    h.centre_y = centre[1];
    const EngineCase c = decode(encode_engine_case(h, {}, {}));
    EXPECT_EQ(c.centre_x, centre[0]);
    EXPECT_EQ(c.centre_y, centre[1]);
  }
}

TEST(EngineFuzzInput, ShortPixelDataRepeatsAcrossBothImages) {
  std::vector<uint8_t> bytes = encode_engine_case(header(2, 2, 0, 0, 0), {}, {});
  // Appended after the sixteen header bytes, these are the whole pixel stream. Image 2 starts at
  // position 4, and 4 % 3 = 1 makes its first pixel 2.
  bytes.insert(bytes.end(), {1, 2, 3});
  const EngineCase c = decode(bytes);
  EXPECT_EQ(c.image1.pixels, (std::vector<uint8_t>{1, 2, 3, 1}));
  EXPECT_EQ(c.image2.pixels, (std::vector<uint8_t>{2, 3, 1, 2}));
}

TEST(EngineFuzzInput, FieldsStayInsideWhatTheEngineAccepts) {
  struct Case {
    // The first five fields go into the header as they stand; the three after them are the values
    // expected from decoding.
    int32_t width, height, exponent, range, level_choice;
    int32_t block, most_range, levels;
  };
  const Case cases[] = {
      // Sizes wrap at 128, exponents at 9, ranges at 201.
      {129, 200, 9, 201, 0, 1, 0, 0},
      // Block larger than the image: no hierarchical level, no search to bound.
      {20, 12, 5, 200, 7, 32, 200, -1},
      // Levels wrap at the deepest level the block still fits: 64 >> 3 = 8.
      {64, 64, 3, 0, 4, 8, 0, 0},
      {64, 64, 3, 0, 3, 8, 0, 3},
      // The whole-frame search work stays within the budget.
      {128, 128, 0, 200, 0, 1, 3, 0},
      {16, 16, 0, 200, 0, 1, 200, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.width << " x " << k.height << " exponent " << k.exponent);
    const EngineCase c =
        decode(encode_engine_case(header(k.width, k.height, k.exponent, k.range, k.level_choice),
                                  {}, {}));
    EXPECT_EQ(c.block, k.block);
    // An exact comparison, despite the field's name: a change to the work budget that moves the
    // lowered range, such as 200 down to 3 at 128 x 128, fails here.
    EXPECT_EQ(c.range, k.most_range);
    EXPECT_EQ(c.levels, k.levels);
    // The first case stores 129 as 128, which wraps to width 1, and 200 as 199, which gives height
    // 72.
    EXPECT_LE(c.width, kMaxEngineSide);
    EXPECT_LE(c.height, kMaxEngineSide);
  }
}
