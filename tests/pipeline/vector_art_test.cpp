// Readable vectors: direction colours, thinning, the automatic length scale,
// arrow heads, the scale bar and vectors.png.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/vector_art.h"
#include "support/rgb_fixtures.h"

TEST(VectorArt, DirectionColoursFollowTheWheel) {
  struct Case {
    double dx, dy;
    VectorColour colour;
  };
  for (const Case c : {Case{1, 0, {255, 0, 0}}, Case{0, -1, {128, 255, 0}},
                       Case{-1, 0, {0, 255, 255}}, Case{0, 1, {128, 0, 255}},
                       Case{3, -3, {255, 191, 0}}}) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    const VectorColour got = DirectionWheelColour(c.dx, c.dy);
    EXPECT_EQ(got.red, c.colour.red);
    EXPECT_EQ(got.green, c.colour.green);
    EXPECT_EQ(got.blue, c.colour.blue);
  }
}

TEST(VectorArt, ThinningKeepsArrowsTwelvePixelsApart) {
  struct Case {
    double blockPixels;
    int step;
  };
  for (const Case c : {Case{24, 1}, Case{12, 1}, Case{11.9, 2}, Case{8, 2}, Case{4, 3},
                       Case{3.2, 4}, Case{1, 12}, Case{0, 1}}) {
    EXPECT_EQ(ArrowThinning(c.blockPixels), c.step) << c.blockPixels;
    if (c.blockPixels > 0) {
      EXPECT_GE(c.step * c.blockPixels, kArrowSpacing - 1e-9);
    }
  }
}

TEST(VectorArt, AutomaticScaleMakesTheCommonMotionSpanTheSpacing) {
  std::vector<BlockVector> field(10, BlockVector{0, 0, 2, 0});
  field.push_back({0, 0, 30, 40});  // one outlier of length 50
  field.push_back({0, 0, 0, 0});    // still blocks do not count
  EXPECT_DOUBLE_EQ(AutomaticVectorScale(field, 16.0), 8.0);
  std::vector<BlockVector> longer(20, BlockVector{0, 0, 0, -32});
  EXPECT_DOUBLE_EQ(AutomaticVectorScale(longer, 8.0), 0.25);
  EXPECT_DOUBLE_EQ(AutomaticVectorScale(std::vector<BlockVector>(5), 16.0), 1.0);
}

TEST(VectorArt, ArrowsCarryHeadsThatPointBack) {
  const ArrowShape arrow = ShapeArrow(0, 0, 20, 0);
  ASSERT_TRUE(arrow.head);
  EXPECT_LT(arrow.barb1X, 20.0);
  EXPECT_GT(arrow.barb1X, 13.0);
  EXPECT_DOUBLE_EQ(arrow.barb1X, arrow.barb2X);
  EXPECT_NEAR(arrow.barb1Y, -arrow.barb2Y, 1e-9);
  EXPECT_NE(arrow.barb1Y, 0.0);
  EXPECT_FALSE(ShapeArrow(5, 5, 7, 6).head);
}

TEST(VectorArt, ScaleBarIsAOneTwoFiveNumberThatFits) {
  struct Case {
    double pixelsPerMotion, maxLength;
    int motion;
  };
  for (const Case c : {Case{3, 72, 20}, Case{4, 72, 10}, Case{0.5, 72, 100}, Case{100, 72, 1},
                       Case{1, 50, 50}}) {
    const ScaleBar bar = ChooseScaleBar(c.pixelsPerMotion, c.maxLength);
    EXPECT_EQ(bar.motion, c.motion) << c.pixelsPerMotion;
    EXPECT_DOUBLE_EQ(bar.length, c.motion * c.pixelsPerMotion);
  }
}

TEST(VectorArt, VectorImageIsTheDimmedImageWithArrowsAndLegend) {
  const int width = 160, height = 128, block = 16;
  const RgbImage grey = UniformRgb(width, height, 100, 100, 100);
  std::vector<BlockVector> field;
  for (int y = 0; y + block <= height; y += block)
    for (int x = 0; x + block <= width; x += block) field.push_back({x, y, 4, 0});
  const std::vector<unsigned char> art =
      RenderVectorImage(grey.pixels.data(), width, height, field, block, 0.0);
  ASSERT_EQ(art.size(), grey.pixels.size());
  const auto at = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return VectorColour{art[i], art[i + 1], art[i + 2]};
  };
  // Motion 4 at the automatic scale spans one block: block (0, 0)'s arrow
  // runs red from its middle (8, 8) to (24, 8).
  EXPECT_EQ(at(12, 8), (VectorColour{255, 0, 0}));
  EXPECT_EQ(at(23, 8), (VectorColour{255, 0, 0}));
  EXPECT_EQ(at(20, 6), (VectorColour{255, 0, 0}));  // a barb of the head
  EXPECT_EQ(at(12, 2), (VectorColour{40, 40, 40}));  // dimmed to two fifths
  // The legend's black box and its wheel, red on the right, in the corner.
  EXPECT_EQ(at(width - kLegendMargin - 1, height - kLegendMargin - 1), (VectorColour{0, 0, 0}));
  bool red = false, cyan = false;
  for (int y = height / 2; y < height; ++y)
    for (int x = width / 2; x < width; ++x) {
      red = red || at(x, y) == VectorColour{255, 0, 0};
      cyan = cyan || at(x, y) == VectorColour{0, 255, 255};
    }
  EXPECT_TRUE(red && cyan);
}
