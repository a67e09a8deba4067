// The field of the last full-frame run, kept after its engine job for the
// block inspector and the vector overlay, and what is read from it: block
// SADs and direction colours. Window-free.
#ifndef QUENBY_PIPELINE_MOTION_VECTORS_H
#define QUENBY_PIPELINE_MOTION_VECTORS_H

#include <cstdint>
#include <vector>

#include "methods/methods.h"

struct PipelineBuffers;
struct MethodCheck;

// Block k (0-based, raster order over the whole blocks) moved by (dx[k],
// dy[k]); its arrow runs from (startX[k], startY[k]), the block's middle,
// to (endX[k], endY[k]) in image pixels.
struct MotionVectors {
  int blockSize = 0;
  int columns = 0;
  int rows = 0;
  // dx and dy count in steps of 1 / stepsPerPixel pixel (a half- or
  // quarter-pixel run's); the arrow ends are in pixels.
  int stepsPerPixel = 1;
  std::vector<int> dx, dy;
  std::vector<int> costs;  // each block's cost as the run scored it
  std::vector<float> startX, startY, endX, endY;

  bool empty() const { return dx.empty(); }
  // Index of the whole block whose top-left corner is (x, y); -1 for none.
  int BlockAt(int x, int y) const;
};

struct FrameRun;

// The field of a full-frame run and its arrow geometry; stepsPerPixel is
// the run's (StepsPerPixel of its parameters).
MotionVectors VectorsOfRun(const FrameRun& run, int blockSize, int stepsPerPixel = 1);

// Sum of absolute differences between the block of image 2 at (x, y) and
// the block of image 1 at (x + dx, y + dy), on intensity planes of
// width x height; -1 when either block does not lie inside the planes.
long BlockSad(const unsigned char* grey1, const unsigned char* grey2, int width, int height, int x,
              int y, int blockSize, int dx, int dy);

struct Rgb8 {
  unsigned char red, green, blue;
};

// Fully saturated colour of a direction on a hue wheel: right is red, up
// yellow-green, left cyan, down violet (image rows grow downwards).
Rgb8 DirectionColour(float dx, float dy);

#endif  // QUENBY_PIPELINE_MOTION_VECTORS_H
