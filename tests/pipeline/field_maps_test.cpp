// Maps of one value per block: colours, the tinted image with its colour
// bar, work that was not counted, and the labels.
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/field_maps.h"
#include "support/rgb_fixtures.h"

namespace {

VectorColour PixelOf(const std::vector<unsigned char>& rgb, int width, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * width + x) * 3;
  return VectorColour{rgb[i], rgb[i + 1], rgb[i + 2]};
}

}  // namespace

TEST(FieldMaps, HeatColoursRunFromDarkBlueToWhite) {
  EXPECT_EQ(HeatColour(0.0), (VectorColour{0, 0, 96}));
  EXPECT_EQ(HeatColour(0.5), (VectorColour{0, 200, 80}));
  EXPECT_EQ(HeatColour(1.0), (VectorColour{255, 255, 255}));
  EXPECT_EQ(HeatColour(-3.0), HeatColour(0.0));
  EXPECT_EQ(HeatColour(7.0), HeatColour(1.0));
}

TEST(FieldMaps, BlocksAreTintedByTheirValueAndABarShowsTheRange) {
  const int width = 64, height = 96, block = 32;  // 2 x 3 blocks
  const RgbImage grey = UniformRgb(width, height, 100, 100, 100);
  std::vector<BlockVector> field;
  for (int y = 0; y < height; y += block)
    for (int x = 0; x < width; x += block) field.push_back({x, y, 0, 0});
  const std::vector<double> values = {0, 10, 5, 5, 2.5, 10};
  const std::vector<unsigned char> map =
      RenderBlockMap(grey.pixels.data(), width, height, field, block, values);
  // Block 0 holds the least, tinted dark blue; block 1 the most, white.
  EXPECT_EQ(PixelOf(map, width, 10, 20), (VectorColour{TintByte(100, 0), TintByte(100, 0),
                                                       TintByte(100, 96)}));
  EXPECT_EQ(PixelOf(map, width, 40, 60),
            (VectorColour{TintByte(100, 0), TintByte(100, 200), TintByte(100, 80)}));
  // The colour bar's top is the largest value's colour, untinted.
  const VectorColour top = PixelOf(map, width, width - 7, 6 + SmallTextHeight() + 4);
  EXPECT_EQ(top, (VectorColour{255, 255, 255}));
}

TEST(FieldMaps, WorkNotCountedIsSaidNotInvented) {
  const int width = 160, height = 40;
  const RgbImage grey = UniformRgb(width, height, 200, 200, 200);
  const std::vector<BlockVector> field = {{0, 0, 0, 0}};
  const std::vector<unsigned char> map =
      RenderBlockMap(grey.pixels.data(), width, height, field, 32, std::vector<double>());
  int white = 0, tinted = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const VectorColour c = PixelOf(map, width, x, y);
      white += c == VectorColour{255, 255, 255} ? 1 : 0;
      tinted += c == VectorColour{80, 80, 80} || c == VectorColour{255, 255, 255} ? 0 : 1;
    }
  EXPECT_GT(white, 50);  // the words
  EXPECT_EQ(tinted, 0);  // and nothing but the dimmed image
}

TEST(FieldMaps, ShortNumbers) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case c : {Case{0, "0"}, Case{950, "950"}, Case{2.5, "2.5"}, Case{12500, "12.5k"},
                       Case{3200000, "3.2M"}})
    EXPECT_EQ(ShortNumber(c.value), c.text);
}
