/*
 * Paints one number per block over a dimmed copy of the picture, as a translucent colour with a
 * labelled scale bar. RenderBlockMap scales the values to 0 to 1, HeatColour turns each into a
 * colour, and FillBlock blends that with the original pixels. The bar goes on last, over the
 * blocks, and uses the same HeatColour, so its colours match theirs. ShortNumber makes the bar's
 * labels.
 */
#include "pipeline/field_maps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const int kBarWidth = 10;
const int kBarMargin = 6;

// A plain loop over pointers that do not overlap, which the compiler turns
// into vector code.
void TintBytes(const unsigned char* __restrict from, const unsigned char* __restrict tint,
               unsigned char* __restrict to, size_t size) {
  for (size_t k = 0; k < size; ++k) to[k] = TintByte(from[k], tint[k]);
}

// Each row of the block is one run of 3 x blockSize bytes, blended with the
// colour repeated as often.
void FillBlock(std::vector<unsigned char>& out, const unsigned char* rgb, int width, int x, int y,
               int blockSize, VectorColour colour) {
  // Holds the colour for at most 256 pixels; wider blocks reuse it in steps. A block of 600 is
  // painted in runs of 256, 256 and 88 pixels a row. Nothing is clipped, so the block must lie
  // wholly inside the image.
  unsigned char tint[3 * 256];
  const int rowBytes = 3 * std::min(blockSize, 256);
  for (int k = 0; k < rowBytes; k += 3) {
    tint[k] = colour.red;
    tint[k + 1] = colour.green;
    tint[k + 2] = colour.blue;
  }
  for (int j = y; j < y + blockSize; ++j)
    for (int i = x; i < x + blockSize; i += 256) {
      const size_t p = (static_cast<size_t>(j) * width + i) * 3;
      TintBytes(rgb + p, tint, out.data() + p, 3 * std::min(256, x + blockSize - i));
    }
}

// A vertical bar, the largest value at the top, with both ends labelled.
void DrawColourBar(std::vector<unsigned char>& out, int width, int height, double low,
                   double high) {
  const int labelHeight = SmallTextHeight();
  const int barHeight = std::min(200, height / 3);
  const int top = kBarMargin + labelHeight + 4;
  const int left = width - kBarMargin - kBarWidth;
  // An image too small for the bar and both labels gets none. The minimum of 16 rows also keeps
  // the division by barHeight - 1 below from being by zero.
  if (barHeight < 16 || left < 0 || top + barHeight + labelHeight + 4 > height) return;
  for (int j = 0; j < barHeight; ++j) {
    // With 100 rows, row 0 gives 1.0, the largest value's colour, and row 99 gives 0.0.
    const VectorColour c = HeatColour(1.0 - static_cast<double>(j) / (barHeight - 1));
    for (int i = 0; i < kBarWidth; ++i) {
      const size_t p = (static_cast<size_t>(top + j) * width + left + i) * 3;
      out[p] = c.red, out[p + 1] = c.green, out[p + 2] = c.blue;
    }
  }
  const VectorColour white{255, 255, 255};
  const std::string highText = ShortNumber(high), lowText = ShortNumber(low);
  DrawSmallText(out.data(), width, height, width - kBarMargin - SmallTextWidth(highText),
                kBarMargin, highText, white);
  DrawSmallText(out.data(), width, height, width - kBarMargin - SmallTextWidth(lowText),
                top + barHeight + 4, lowText, white);
}

}  // namespace

std::vector<double> VectorLengths(const std::vector<BlockVector>& field) {
  std::vector<double> lengths;
  lengths.reserve(field.size());
  for (const BlockVector& v : field) lengths.push_back(std::hypot(v.dx, v.dy));
  return lengths;
}

VectorColour HeatColour(double unit) {
  // Piecewise linear through dark blue, blue, green, yellow and white.
  static const double stops[5][3] = {
      {0, 0, 96}, {0, 96, 255}, {0, 200, 80}, {255, 230, 0}, {255, 255, 255}};
  // NaN must be replaced before the clamp, which would pass it on to the integer cast; infinities
  // become 0 too. For 0.6, t is 2.4, so k is 2 and f is 0.4: the mix of green and yellow is (102,
  // 212, 48).
  const double t = std::clamp(std::isfinite(unit) ? unit : 0.0, 0.0, 1.0) * 4.0;
  // At exactly 1, t is 4; capping k at 3 keeps stops[k + 1] inside the table, and f = 1 then gives
  // pure white.
  const int k = std::min(3, static_cast<int>(t));
  const double f = t - k;
  const auto mix = [&](int channel) {
    return static_cast<unsigned char>(
        std::lround(stops[k][channel] + (stops[k + 1][channel] - stops[k][channel]) * f));
  };
  return VectorColour{mix(0), mix(1), mix(2)};
}

std::vector<unsigned char> RenderBlockMap(const unsigned char* rgb, int width, int height,
                                          const std::vector<BlockVector>& field, int blockSize,
                                          const std::vector<double>& values) {
  std::vector<unsigned char> out(RgbByteCount(width, height));
  DimToTwoFifths(rgb, out.data(), out.size());
  // Values are matched to blocks by position, so a differing count is treated like no values at
  // all. This also keeps the minimum and maximum below from being taken of an empty list.
  if (values.empty() || values.size() != field.size()) {
    const std::string note = kWorkNotCounted;
    DrawSmallText(out.data(), width, height, kBarMargin, kBarMargin, note,
                  VectorColour{255, 255, 255});
    return out;
  }
  const auto range = std::minmax_element(values.begin(), values.end());
  const double low = *range.first, high = *range.second;
  for (size_t k = 0; k < field.size(); ++k) {
    // Values 10, 30 and 20 become 0, 1 and 0.5. When all are equal there is no span to divide by,
    // and each block gets the lowest colour.
    const double unit = high > low ? (values[k] - low) / (high - low) : 0.0;
    FillBlock(out, rgb, width, field[k].x, field[k].y, blockSize, HeatColour(unit));
  }
  DrawColourBar(out, width, height, low, high);
  return out;
}

std::string ShortNumber(double value) {
  char text[32];
  // The size without its sign picks the unit, so -12500 becomes -12.5k. Below 10000, whole numbers
  // print without a decimal and others with one: 12, but 3.1 for 3.14.
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e6)
    std::snprintf(text, sizeof text, "%.1fM", value / 1e6);
  else if (magnitude >= 1e4)
    std::snprintf(text, sizeof text, "%.1fk", value / 1e3);
  else if (magnitude == std::floor(magnitude))
    std::snprintf(text, sizeof text, "%.0f", value);
  else
    std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}
