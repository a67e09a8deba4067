/*
 * Draws a motion field as coloured arrows over a darkened picture, in plain memory.
 * RenderVectorImage dims a copy of the image, picks the thinning and the scale, shapes and draws
 * one arrow per kept block, and lays the legend on top last. The shaping and scaling functions
 * only compute geometry and hold no state, so other drawing code can share them. Pixels reach the
 * image through Raster, whose bounds test lets arrows run past the edge.
 */
#include "pipeline/vector_art.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

const double kPi = 3.14159265358979323846;
const double kHeadMinLength = 4.0;   // shorter arrows carry no head
const double kHeadLongest = 6.0;     // barb length cap, screen pixels
const double kHeadAngle = 0.45;      // radians either side of the shaft
const double kCommonShare = 0.9;     // the "longest common" motion's percentile

// Clamps before scaling, so channel values outside 0 to 1 are allowed: -0.5 gives 0, 0.5 gives 128
// and 1.5 gives 255.
unsigned char ColourByte(double unit) {
  return static_cast<unsigned char>(std::lround(std::fmin(std::fmax(unit, 0.0), 1.0) * 255.0));
}

// A packed RGB canvas that ignores writes outside it.
struct Raster {
  // Borrowed, not owned: the buffer must hold width * height * 3 bytes and outlive the raster.
  unsigned char* rgb;
  int width, height;
  void Put(int x, int y, VectorColour c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    unsigned char* p = rgb + (static_cast<size_t>(y) * width + x) * 3;
    p[0] = c.red, p[1] = c.green, p[2] = c.blue;
  }
  // Bresenham's line, with both ends rounded to pixels and drawn. dy is kept negative so that one
  // error term serves every slope. From (0, 0) to (3, 1) the error starts at 2 and the pixels are
  // (0, 0), (1, 0), (2, 1) and (3, 1).
  void Line(double x0d, double y0d, double x1d, double y1d, VectorColour c) {
    int x0 = static_cast<int>(std::lround(x0d)), y0 = static_cast<int>(std::lround(y0d));
    const int x1 = static_cast<int>(std::lround(x1d)), y1 = static_cast<int>(std::lround(y1d));
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    for (;;) {
      Put(x0, y0, c);
      if (x0 == x1 && y0 == y1) return;
      // Taken once before both tests, because the first changes error; when both pass, the step is
      // diagonal.
      const int twice = 2 * error;
      if (twice >= dy) error += dy, x0 += sx;
      if (twice <= dx) error += dx, y0 += sy;
    }
  }
  void Fill(int x, int y, int w, int h, VectorColour c) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) Put(i, j, c);
  }
  void Arrow(const ArrowShape& a, VectorColour c) {
    Line(a.fromX, a.fromY, a.toX, a.toY, c);
    if (a.head) {
      Line(a.toX, a.toY, a.barb1X, a.barb1Y, c);
      Line(a.toX, a.toY, a.barb2X, a.barb2Y, c);
    }
    if (a.cut) Line(a.cut1X, a.cut1Y, a.cut2X, a.cut2Y, c);
  }
};

// 3 x 5 glyphs of the scale bar's label, a row per entry, high bit left.
struct Glyph {
  char letter;
  unsigned char rows[5];
};
const Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}},
    {'3', {7, 1, 7, 1, 7}}, {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}},
    {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}}, {'8', {7, 5, 7, 5, 7}},
    {'9', {7, 5, 7, 1, 7}}, {'p', {0, 7, 5, 7, 4}}, {'x', {0, 5, 2, 5, 5}},
    {'n', {0, 6, 5, 5, 5}}, {'o', {0, 7, 5, 5, 7}}, {'t', {2, 7, 2, 2, 3}},
    {'c', {0, 7, 4, 4, 7}}, {'u', {0, 5, 5, 5, 7}}, {'e', {0, 7, 7, 4, 7}},
    {'d', {1, 7, 5, 5, 7}}, {'.', {0, 0, 0, 0, 2}}, {'k', {4, 5, 6, 5, 5}},
    {'M', {5, 7, 7, 5, 5}}};
const int kGlyphScale = 2;
// Three glyph columns and a blank one, so 8 pixels per character.
const int kGlyphAdvance = 4 * kGlyphScale;
const int kGlyphHeight = 5 * kGlyphScale;

// Declared ahead for DrawSmallText; the definition sits in the next unnamed namespace, which is
// the same one within a source file.
void DrawLabel(Raster& raster, int x, int y, const std::string& text, VectorColour c);

}  // namespace

// Counts the blank column after the last character too, so "20px" measures 32.
int SmallTextWidth(const std::string& text) {
  return static_cast<int>(text.size()) * kGlyphAdvance;
}

int SmallTextHeight() { return kGlyphHeight; }

void DrawSmallText(unsigned char* rgb, int width, int height, int x, int y,
                   const std::string& text, VectorColour colour) {
  Raster raster{rgb, width, height};
  DrawLabel(raster, x, y, text, colour);
}

namespace {

// A character without a glyph draws nothing but still advances x, which keeps the drawn text in
// step with SmallTextWidth. The masks 4, 2 and 1 pick the left, middle and right column of a row.
void DrawLabel(Raster& raster, int x, int y, const std::string& text, VectorColour c) {
  for (char letter : text) {
    for (const Glyph& glyph : kGlyphs) {
      if (glyph.letter != letter) continue;
      for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 3; ++column)
          if (glyph.rows[row] & (4 >> column))
            raster.Fill(x + column * kGlyphScale, y + row * kGlyphScale, kGlyphScale, kGlyphScale,
                        c);
    }
    x += kGlyphAdvance;
  }
}

void DrawLegend(Raster& raster, double pixelsPerMotion) {
  const int r = kLegendWheelRadius;
  const int m = kLegendMargin;
  // The bar may be up to 72 pixels long, twice the wheel's diameter. At 3 pixels per pixel of
  // motion it stands for 20 and is 60 long; with 4 pixels of gap and a 32-pixel label the content
  // is 96 wide, and the box 108.
  const ScaleBar bar = ChooseScaleBar(pixelsPerMotion, 4.0 * r);
  const std::string label = std::to_string(bar.motion) + "px";
  const int barLength = static_cast<int>(std::lround(bar.length));
  const int labelWidth = static_cast<int>(label.size()) * kGlyphAdvance;
  const int contentWidth = std::max(2 * r + 1, barLength + 4 + labelWidth);
  const int contentHeight = 2 * r + 1 + 4 + kGlyphHeight;
  const int boxWidth = contentWidth + 2 * m;
  const int boxHeight = contentHeight + 2 * m;
  const int left = raster.width - boxWidth - m;
  const int top = raster.height - boxHeight - m;
  // The box is 63 pixels high and keeps a margin of 6 below it, so an image under 69 rows gets no
  // legend.
  if (left < 0 || top < 0) return;  // no room on a small image
  raster.Fill(left, top, boxWidth, boxHeight, VectorColour{0, 0, 0});
  const int cx = left + m + contentWidth / 2;
  const int cy = top + m + r;
  for (int j = -r; j <= r; ++j)
    for (int i = -r; i <= r; ++i)
      if (i * i + j * j <= r * r && (i != 0 || j != 0))
        raster.Put(cx + i, cy + j, DirectionWheelColour(i, j));
  const VectorColour white{255, 255, 255};
  const int barY = top + m + 2 * r + 1 + 4 + kGlyphHeight / 2;
  const int barX = left + m;
  raster.Line(barX, barY, barX + barLength, barY, white);
  raster.Line(barX, barY - 2, barX, barY + 2, white);
  raster.Line(barX + barLength, barY - 2, barX + barLength, barY + 2, white);
  DrawLabel(raster, barX + barLength + 4, barY - kGlyphHeight / 2, label, white);
}

}  // namespace

VectorColour DirectionWheelColour(double dx, double dy) {
  // Angle counter-clockwise from the right on screen, in sixths of a turn.
  double angle = std::atan2(-dy, dx);
  // atan2 is negative for directions below the horizontal; the hue needs 0 to a full turn.
  if (angle < 0.0) angle += 2.0 * kPi;
  const double sector = angle / (2.0 * kPi) * 6.0;
  // Adding 9, which is half a wheel plus a whole one, keeps fmod's argument positive, since fmod
  // keeps the sign of its input. Straight up is sector 1.5: red lies 1.5 away and gives 128, green
  // 0.5 away gives 255, blue 2.5 away gives 0.
  const auto channel = [sector](double centre) {
    // Distance to the channel's own hue, wrapped around the wheel.
    const double distance = std::fabs(std::fmod(sector - centre + 9.0, 6.0) - 3.0);
    return ColourByte(2.0 - distance);
  };
  // Red at 0, green at 2, blue at 4 sixths: full within one sixth, none
  // beyond two, as the usual HSV wheel at full saturation and value.
  return VectorColour{channel(0.0), channel(2.0), channel(4.0)};
}

int ArrowThinning(double blockPixels) {
  // Written as a negation so that NaN also ends here.
  if (!(blockPixels > 0.0)) return 1;
  // Blocks of 16 pixels give 1, of 8 give 2 (12 / 8 = 1.5, rounded up) and of 4 give 3. The small
  // subtraction stops a quotient a hair above a whole number from adding a step.
  return std::max(1, static_cast<int>(std::ceil(kArrowSpacing / blockPixels - 1e-9)));
}

double AutomaticVectorScale(const std::vector<BlockVector>& field, double spacing) {
  std::vector<double> lengths;
  for (const BlockVector& v : field)
    if (v.dx != 0 || v.dy != 0) lengths.push_back(std::hypot(v.dx, v.dy));
  if (lengths.empty() || !(spacing > 0.0)) return 1.0;
  const size_t k = std::min(lengths.size() - 1,
                            static_cast<size_t>(kCommonShare * static_cast<double>(lengths.size())));
  // Only the element at k has to land in its sorted place. With 20 moving blocks k is 18, the
  // second longest; if that is 6 long and the spacing 12, the scale is 2.
  std::nth_element(lengths.begin(), lengths.begin() + static_cast<long>(k), lengths.end());
  return spacing / lengths[k];
}

ArrowShape ShapeArrow(double fromX, double fromY, double toX, double toY) {
  ArrowShape arrow{fromX, fromY, toX, toY};
  const double backX = fromX - toX;
  const double backY = fromY - toY;
  const double length = std::hypot(backX, backY);
  if (length < kHeadMinLength) return arrow;
  arrow.head = true;
  // Barbs take 0.35 of the length, held between 3 and 6: a length of 4 gives 3, 12 gives 4.2 and
  // 20 gives 6.
  const double barb = std::min(kHeadLongest, std::max(3.0, length * 0.35));
  const double back = std::atan2(backY, backX);
  arrow.barb1X = toX + barb * std::cos(back - kHeadAngle);
  arrow.barb1Y = toY + barb * std::sin(back - kHeadAngle);
  arrow.barb2X = toX + barb * std::cos(back + kHeadAngle);
  arrow.barb2Y = toY + barb * std::sin(back + kHeadAngle);
  return arrow;
}

ArrowShape ShapeBlockArrow(double x, double y, double dx, double dy, double longest,
                           bool towardBlock) {
  const double length = std::hypot(dx, dy);
  const bool cut = longest > 0.0 && length > longest;
  // Shrinks both components alike, so the direction stays: (30, 40) with a longest of 24 becomes
  // (14.4, 19.2).
  if (cut) {
    dx *= longest / length;
    dy *= longest / length;
  }
  ArrowShape arrow = towardBlock ? ShapeArrow(x + dx, y + dy, x, y) : ShapeArrow(x, y, x + dx, y + dy);
  if (!cut) return arrow;
  // A bar across the shaft's middle, as wide as the head.
  arrow.cut = true;
  // Not 0, since a cut vector was just scaled to the positive length `longest`. (-dy, dx) is
  // perpendicular to the shaft, and the bar reaches 3 pixels to either side.
  const double unit = std::hypot(dx, dy);
  const double acrossX = -dy / unit * kHeadLongest / 2.0;
  const double acrossY = dx / unit * kHeadLongest / 2.0;
  const double midX = x + dx / 2.0, midY = y + dy / 2.0;
  arrow.cut1X = midX - acrossX, arrow.cut1Y = midY - acrossY;
  arrow.cut2X = midX + acrossX, arrow.cut2Y = midY + acrossY;
  return arrow;
}

ScaleBar ChooseScaleBar(double pixelsPerMotion, double maxLength) {
  ScaleBar bar;
  // A scale of 0, below 0 or NaN leaves the default bar: motion 1, length 0.
  if (!(pixelsPerMotion > 0.0)) return bar;
  // The largest 1-2-5 motion whose bar fits; 1 pixel when none does.
  for (int decade = 1; decade <= 100000; decade *= 10)
    for (int step : {1, 2, 5})
      if (step * decade * pixelsPerMotion <= maxLength) bar.motion = step * decade;
  bar.length = bar.motion * pixelsPerMotion;
  return bar;
}

void DimToTwoFifths(const unsigned char* __restrict from, unsigned char* __restrict to,
                    size_t size) {
  for (size_t k = 0; k < size; ++k) to[k] = static_cast<unsigned char>(from[k] * 2 / 5);
}

std::vector<unsigned char> RenderVectorImage(const unsigned char* rgb, int width, int height,
                                             const std::vector<BlockVector>& field,
                                             int blockSize, double vectorScale,
                                             int stepsPerPixel) {
  std::vector<unsigned char> out(RgbByteCount(width, height));
  // Dimmed to two fifths, so that every arrow colour stands out.
  DimToTwoFifths(rgb, out.data(), out.size());
  if (blockSize <= 0 || field.empty()) return out;
  Raster raster{out.data(), width, height};
  const int step = ArrowThinning(blockSize);
  // The spacing is in image pixels: blocks of 8 have a step of 2, so 16 between arrows and a cut
  // at 32. A scale given by the caller is obeyed as it is, with no cut.
  const double scale =
      vectorScale > 0.0 ? vectorScale : AutomaticVectorScale(field, step * blockSize);
  const double longest = vectorScale > 0.0 ? 0.0 : kLongestArrowSpacings * step * blockSize;
  const VectorColour white{255, 255, 255};
  for (const BlockVector& v : field) {
    // Thins by grid position, not by place in the field, so the kept arrows line up in rows and
    // columns whatever the field's order.
    if ((v.x / blockSize) % step != 0 || (v.y / blockSize) % step != 0) continue;
    // The middle between pixel centres: a block of 8 at 0 covers pixels 0 to 7, so 3.5.
    const double cx = v.x + blockSize / 2.0 - 0.5;
    const double cy = v.y + blockSize / 2.0 - 0.5;
    if (v.dx == 0 && v.dy == 0) {
      raster.Put(static_cast<int>(std::lround(cx)), static_cast<int>(std::lround(cy)), white);
      continue;
    }
    raster.Arrow(ShapeBlockArrow(cx, cy, v.dx * scale, v.dy * scale, longest, false),
                 DirectionWheelColour(v.dx, v.dy));
  }
  // The scale is per step, the legend's per whole pixel: in a quarter-pixel run a scale of 2
  // becomes 8.
  DrawLegend(raster, scale * std::max(1, stepsPerPixel));
  return out;
}
