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

TEST(VectorArt, BlockArrowsLongerThanAllowedAreCutAndMarked) {
  struct Case {
    double dx, dy, longest;
    bool towardBlock;
    double fromX, fromY, toX, toY;
    bool cut;
  };
  // Block middles at (10, 10); vectors to the match in screen pixels.
  for (const Case c : {Case{6, 8, 20, false, 10, 10, 16, 18, false},
                       Case{30, 40, 20, false, 10, 10, 22, 26, true},
                       Case{30, 40, 0, false, 10, 10, 40, 50, false},
                       Case{30, 40, 20, true, 22, 26, 10, 10, true},
                       Case{-8, 0, 20, true, 2, 10, 10, 10, false}}) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << " longest " << c.longest
                                    << (c.towardBlock ? " toward" : ""));
    const ArrowShape a = ShapeBlockArrow(10, 10, c.dx, c.dy, c.longest, c.towardBlock);
    EXPECT_NEAR(a.fromX, c.fromX, 1e-9);
    EXPECT_NEAR(a.fromY, c.fromY, 1e-9);
    EXPECT_NEAR(a.toX, c.toX, 1e-9);
    EXPECT_NEAR(a.toY, c.toY, 1e-9);
    EXPECT_TRUE(a.head);
    ASSERT_EQ(a.cut, c.cut);
    if (!c.cut) continue;
    // The mark crosses the shaft at its middle, square to it.
    EXPECT_NEAR((a.cut1X + a.cut2X) / 2, (a.fromX + a.toX) / 2, 1e-9);
    EXPECT_NEAR((a.cut1Y + a.cut2Y) / 2, (a.fromY + a.toY) / 2, 1e-9);
    EXPECT_NEAR((a.cut2X - a.cut1X) * (a.toX - a.fromX) + (a.cut2Y - a.cut1Y) * (a.toY - a.fromY),
                0.0, 1e-9);
    EXPECT_GT(std::hypot(a.cut2X - a.cut1X, a.cut2Y - a.cut1Y), 3.0);
  }
}

TEST(VectorArt, VectorImageCutsTheOutliersOfTheAutomaticScaleOnly) {
  const int width = 320, height = 64, block = 16;
  const RgbImage grey = UniformRgb(width, height, 100, 100, 100);
  // Motion 4 everywhere but one block at (16, 16), 60 pixels to the right.
  std::vector<BlockVector> field;
  for (int y = 0; y + block <= height; y += block)
    for (int x = 0; x + block <= width; x += block)
      field.push_back({x, y, x == 16 && y == 16 ? 60 : 0, x == 16 && y == 16 ? 0 : 4});
  const auto rendered = [&](double scale) {
    return RenderVectorImage(grey.pixels.data(), width, height, field, block, scale);
  };
  const auto red = [&](const std::vector<unsigned char>& art, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return VectorColour{art[i], art[i + 1], art[i + 2]} == VectorColour{255, 0, 0};
  };
  // Automatic: motion 4 spans one block; the outlier stops at two blocks
  // (32 pixels from its middle at (24, 24)) and carries its bar at 16.
  const std::vector<unsigned char> automatic = rendered(0.0);
  EXPECT_TRUE(red(automatic, 24 + 31, 24));
  EXPECT_FALSE(red(automatic, 24 + 40, 24));
  EXPECT_TRUE(red(automatic, 24 + 16, 21));
  // Twice true length: drawn whole, 120 pixels, without a bar.
  const std::vector<unsigned char> whole = rendered(2.0);
  EXPECT_TRUE(red(whole, 24 + 100, 24));
  EXPECT_FALSE(red(whole, 24 + 60, 21));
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
