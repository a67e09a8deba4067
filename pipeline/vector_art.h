// Motion vectors drawn to be read: direction colours, arrows with heads at
// a length scale, thinning where blocks are too small for one arrow each,
// and a legend (a direction wheel and a scale bar). The viewer draws the
// same arrows on screen; quenby-batch renders them into vectors.png.
// Window-free.
#ifndef QUENBY_PIPELINE_VECTOR_ART_H
#define QUENBY_PIPELINE_VECTOR_ART_H

#include <cstddef>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"

struct VectorColour {
  unsigned char red, green, blue;
  bool operator==(const VectorColour& o) const {
    return red == o.red && green == o.green && blue == o.blue;
  }
};

// Fully saturated colour of a direction on a hue wheel: right is red, up
// yellow-green, left cyan, down violet (image rows grow downwards).
VectorColour DirectionWheelColour(double dx, double dy);

// Arrows at most one per this many screen pixels.
constexpr double kArrowSpacing = 12.0;

// Every how many blocks, along rows and columns, an arrow is drawn, so
// that arrows lie at least kArrowSpacing screen pixels apart when a block
// spans blockPixels screen pixels.
int ArrowThinning(double blockPixels);

// Screen length of one pixel of motion, over image pixels: the longest
// common motion (the 90th percentile of the moving blocks' lengths)
// spans about `spacing` image pixels, the distance between two arrows.
// 1 when nothing moves.
double AutomaticVectorScale(const std::vector<BlockVector>& field, double spacing);

// One arrow in screen coordinates: its shaft, and the two barbs of its
// head, which meet the shaft at its tip; no head on an arrow too short. A
// cut arrow (see ShapeBlockArrow) carries a bar across the middle of its
// shaft.
struct ArrowShape {
  double fromX, fromY, toX, toY;
  bool head = false;
  double barb1X = 0, barb1Y = 0, barb2X = 0, barb2Y = 0;
  bool cut = false;
  double cut1X = 0, cut1Y = 0, cut2X = 0, cut2Y = 0;
};
ArrowShape ShapeArrow(double fromX, double fromY, double toX, double toY);

// At the automatic scale, arrows longer than this many arrow spacings (the
// odd long vectors of flat areas, where any match is as good as another)
// are cut to it and marked, so that they never cover the picture.
constexpr double kLongestArrowSpacings = 2.0;

// The arrow of a block whose middle is at (x, y) on screen, for a vector
// of (dx, dy) screen pixels from the block to its match in image 1: cut to
// `longest` pixels when longer (no cut when longest <= 0). It points from
// the block to the match, or with `towardBlock` from the match to the
// block: along the motion, from image 1 to image 2.
ArrowShape ShapeBlockArrow(double x, double y, double dx, double dy, double longest,
                           bool towardBlock);

// The motion a scale bar stands for, the largest 1-2-5 number of pixels
// whose bar is at most maxLength long (1 pixel when none is), and its
// screen length at `pixelsPerMotion` screen pixels per pixel of motion.
struct ScaleBar {
  int motion = 1;
  double length = 0.0;
};
ScaleBar ChooseScaleBar(double pixelsPerMotion, double maxLength);

// Radius of the legend's direction wheel and the margin around the legend.
constexpr int kLegendWheelRadius = 18;
constexpr int kLegendMargin = 6;

// Each byte at two fifths (to[k] = from[k] * 2 / 5), the dimmed picture
// under arrows and maps; the two do not overlap.
void DimToTwoFifths(const unsigned char* from, unsigned char* to, size_t size);

// vectors.png: the predicted image dimmed, every thinned block's arrow in
// its direction's colour at the given vector scale (AutomaticVectorScale
// when vectorScale <= 0, its long arrows cut), and the legend in the
// bottom-right corner. Packed RGB of width x height. The field's vectors
// count in steps of 1 / stepsPerPixel pixel (a half- or quarter-pixel
// run's), which the legend's scale bar turns back into pixels.
std::vector<unsigned char> RenderVectorImage(const unsigned char* rgb, int width, int height,
                                             const std::vector<BlockVector>& field,
                                             int blockSize, double vectorScale,
                                             int stepsPerPixel = 1);

// Labels in a small pixel font (digits, "px", "not counted", "k", "M",
// "."), drawn at twice its 3 x 5 size into packed RGB; pixels outside
// the image are left out.
int SmallTextWidth(const std::string& text);
int SmallTextHeight();
void DrawSmallText(unsigned char* rgb, int width, int height, int x, int y,
                   const std::string& text, VectorColour colour);

#endif  // QUENBY_PIPELINE_VECTOR_ART_H
