/*
 * Turns a finished run's block vectors into parallel arrays for drawing and lookup, and measures
 * or colours single vectors. VectorsOfRun keeps the run's raster order, so the index that BlockAt
 * computes from a corner fits each of the arrays; BlockSad works from the intensity planes alone.
 */
#include "pipeline/motion_vectors.h"

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "pipeline/pipeline.h"
#include "pipeline/vector_art.h"

namespace {

// The viewer cuts image 2 into blocks and searches them in image 1.
const int kDirectionImage2InImage1 = 2;

}  // namespace

int MotionVectors::BlockAt(int x, int y) const {
  // Only exact corners count: with 16-pixel blocks in 3 columns, (32, 16) is block 5 and (33, 16)
  // is none.
  if (blockSize <= 0 || x < 0 || y < 0 || x % blockSize != 0 || y % blockSize != 0) return -1;
  const int column = x / blockSize;
  const int row = y / blockSize;
  if (column >= columns || row >= rows) return -1;
  return row * columns + column;
}

MotionVectors VectorsOfRun(const FrameRun& run, int blockSize, int stepsPerPixel) {
  MotionVectors vectors;
  if (blockSize <= 0 || run.field.empty()) return vectors;
  vectors.blockSize = blockSize;
  vectors.stepsPerPixel = std::max(1, stepsPerPixel);
  const float steps = static_cast<float>(vectors.stepsPerPixel);
  vectors.columns = run.gridColumns;
  vectors.rows = run.gridRows;
  // The arrow starts halfway between the block's two middle pixels, so that
  // it points exactly along the displacement.
  const float middle = static_cast<float>(blockSize) * 0.5f - 0.5f;
  for (const BlockVector& v : run.field) {
    // For 16-pixel blocks the middle is 7.5, so a block at x = 32 starts its arrow at 39.5.
    const float startX = static_cast<float>(v.x) + middle;
    const float startY = static_cast<float>(v.y) + middle;
    vectors.dx.push_back(v.dx);
    vectors.dy.push_back(v.dy);
    vectors.costs.push_back(v.sad);
    vectors.startX.push_back(startX);
    vectors.startY.push_back(startY);
    // dx keeps its steps while the arrow takes pixels: 3 steps at 4 per pixel move the end by
    // 0.75.
    vectors.endX.push_back(startX + static_cast<float>(v.dx) / steps);
    vectors.endY.push_back(startY + static_cast<float>(v.dy) / steps);
  }
  return vectors;
}

long BlockSad(const unsigned char* grey1, const unsigned char* grey2, int width, int height, int x,
              int y, int blockSize, int dx, int dy) {
  const auto inside = [&](int left, int top) {
    return left >= 0 && top >= 0 && left <= width - blockSize && top <= height - blockSize;
  };
  // Both blocks are tested before a byte is read, so a displacement that leaves the picture gives
  // -1.
  if (!grey1 || !grey2 || blockSize <= 0 || !inside(x, y) || !inside(x + dx, y + dy)) return -1;
  long sum = 0;
  for (int j = 0; j < blockSize; ++j) {
    const unsigned char* actual = grey2 + static_cast<size_t>(y + j) * width + x;
    const unsigned char* match = grey1 + static_cast<size_t>(y + dy + j) * width + (x + dx);
    for (int i = 0; i < blockSize; ++i) sum += std::abs(actual[i] - match[i]);
  }
  return sum;
}

Rgb8 DirectionColour(float dx, float dy) {
  const VectorColour colour = DirectionWheelColour(dx, dy);
  return Rgb8{colour.red, colour.green, colour.blue};
}
