#include "pipeline/motion_vectors.h"

#include <cmath>
#include <cstdlib>

#include "pipeline/pipeline.h"

namespace {

// The viewer cuts image 2 into blocks and searches them in image 1.
const int kDirectionImage2InImage1 = 2;

const double kPi = 3.14159265358979323846;

unsigned char ColourByte(double unit) {
  return static_cast<unsigned char>(std::lround(std::fmin(std::fmax(unit, 0.0), 1.0) * 255.0));
}

}  // namespace

int MotionVectors::BlockAt(int x, int y) const {
  if (blockSize <= 0 || x < 0 || y < 0 || x % blockSize != 0 || y % blockSize != 0) return -1;
  const int column = x / blockSize;
  const int row = y / blockSize;
  if (column >= columns || row >= rows) return -1;
  return row * columns + column;
}

MotionVectors VectorsOfRun(const FrameRun& run, int blockSize) {
  MotionVectors vectors;
  if (blockSize <= 0 || run.field.empty()) return vectors;
  vectors.blockSize = blockSize;
  vectors.columns = run.gridColumns;
  vectors.rows = run.gridRows;
  // The arrow starts halfway between the block's two middle pixels, so that
  // it points exactly along the displacement.
  const float middle = static_cast<float>(blockSize) * 0.5f - 0.5f;
  for (const BlockVector& v : run.field) {
    const float startX = static_cast<float>(v.x) + middle;
    const float startY = static_cast<float>(v.y) + middle;
    vectors.dx.push_back(v.dx);
    vectors.dy.push_back(v.dy);
    vectors.startX.push_back(startX);
    vectors.startY.push_back(startY);
    vectors.endX.push_back(startX + static_cast<float>(v.dx));
    vectors.endY.push_back(startY + static_cast<float>(v.dy));
  }
  return vectors;
}

void RunFullFrameKeepingVectors(const PipelineBuffers& buffers, int blockSize, int searchRange,
                                MotionVectors* vectors) {
  *vectors = MotionVectors();
  RunParameters parameters;
  parameters.blockSize = blockSize;
  parameters.searchRange = searchRange;
  parameters.direction = kDirectionImage2InImage1;
  FrameRun run;
  RunFullFrame(buffers, parameters, RunRequests(), &run);
  *vectors = VectorsOfRun(run, blockSize);
}

long BlockSad(const unsigned char* grey1, const unsigned char* grey2, int width, int height, int x,
              int y, int blockSize, int dx, int dy) {
  const auto inside = [&](int left, int top) {
    return left >= 0 && top >= 0 && left <= width - blockSize && top <= height - blockSize;
  };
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
  // Angle counter-clockwise from the right on screen, in sixths of a turn.
  double angle = std::atan2(-static_cast<double>(dy), static_cast<double>(dx));
  if (angle < 0.0) angle += 2.0 * kPi;
  const double sector = angle / (2.0 * kPi) * 6.0;
  const auto channel = [sector](double centre) {
    // Distance to the channel's own hue, wrapped around the wheel.
    const double distance = std::fabs(std::fmod(sector - centre + 9.0, 6.0) - 3.0);
    return ColourByte(2.0 - distance);
  };
  // Red at 0, green at 2, blue at 4 sixths: full within one sixth, none
  // beyond two, as the usual HSV wheel at full saturation and value.
  Rgb8 colour;
  colour.red = channel(0.0);
  colour.green = channel(2.0);
  colour.blue = channel(4.0);
  return colour;
}
