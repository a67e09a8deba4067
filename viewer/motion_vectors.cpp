/*
 * Turns the displacement field of a full-frame search into arrows that can be drawn, and measures
 * the SAD of a single block. RunFullFrameKeepingVectors passes the pipeline a callback, through
 * which CaptureMotionVectors copies the field into vectors of its own. Blocks are stored row by
 * row from index 0, the numbering that BlockAt computes. The capture reads the engine's global
 * sizes, so it belongs inside a run.
 */
#include "viewer/motion_vectors.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/engine.h"
#include "pipeline/pipeline.h"
#include "pipeline/vector_art.h"

namespace {

// The viewer cuts image 2 into blocks and searches them in image 1.
const int kDirectionImage2InImage1 = 2;

}  // namespace

// Accepts only a block's top left pixel. With blocks of 8 and 4 columns, (16, 8) is column 2 of
// row 1, index 6, while (17, 8) gives -1.
int MotionVectors::BlockAt(int x, int y) const {
  if (blockSize <= 0 || x < 0 || y < 0 || x % blockSize != 0 || y % blockSize != 0) return -1;
  const int column = x / blockSize;
  const int row = y / blockSize;
  if (column >= columns || row >= rows) return -1;
  return row * columns + column;
}

MotionVectors CaptureMotionVectors(float** field) {
  MotionVectors vectors;
  if (!is_engine_initialized() || block_size <= 0 || field == nullptr) return vectors;
  vectors.blockSize = block_size;
  // Integer division leaves out a partial block at the right or bottom edge: a width of 100 with
  // blocks of 16 gives 6 columns.
  vectors.columns = image_width / block_size;
  vectors.rows = image_height / block_size;
  const int count = vectors.columns * vectors.rows;
  if (count <= 0) return MotionVectors();
  float** centres = compute_block_centres();
  float** ends = compute_vector_ends(field);
  // The engine's arrays count blocks from 1, the vectors filled here from 0, so block k lands at
  // index k - 1.
  for (int k = 1; k <= count; ++k) {
    // compute_block_centres names the pixel before a block's middle and
    // compute_vector_ends counts from the one after it; the arrow starts
    // halfway, so that it points exactly along the displacement.
    const float startX = (centres[1][k] + ends[1][k] - field[1][k]) * 0.5f;
    const float startY = (centres[2][k] + ends[2][k] - field[2][k]) * 0.5f;
    // The cast drops any fraction, whereas the arrow's end below keeps it.
    vectors.dx.push_back(static_cast<int>(field[1][k]));
    vectors.dy.push_back(static_cast<int>(field[2][k]));
    vectors.startX.push_back(startX);
    vectors.startY.push_back(startY);
    vectors.endX.push_back(startX + field[1][k]);
    vectors.endY.push_back(startY + field[2][k]);
  }
  return vectors;
}

void RunFullFrameKeepingVectors(const PipelineBuffers& buffers, int blockSize, int searchRange,
                                MotionVectors* vectors, std::vector<uint32_t>* blockWork) {
  *vectors = MotionVectors();
  RunParameters parameters;
  parameters.blockSize = blockSize;
  parameters.searchRange = searchRange;
  parameters.direction = kDirectionImage2InImage1;
  RunRequests requests;
  requests.withField = [vectors](float** field) { *vectors = CaptureMotionVectors(field); };
  // A null blockWork means that the caller wants no counts, so none are requested.
  requests.countWork = blockWork != nullptr;
  FrameRun run;
  RunFullFrame(buffers, parameters, requests, &run);
  if (blockWork) *blockWork = std::move(run.blockWork);
}

long BlockSad(const unsigned char* grey1, const unsigned char* grey2, int width, int height, int x,
              int y, int blockSize, int dx, int dy) {
  const auto inside = [&](int left, int top) {
    // Subtracting the block size keeps the whole block in the picture: at width 64 and size 8,
    // left may be 0 to 56. A block larger than the picture makes the limit negative, so nothing
    // fits and the result is -1.
    return left >= 0 && top >= 0 && left <= width - blockSize && top <= height - blockSize;
  };
  if (!grey1 || !grey2 || blockSize <= 0 || !inside(x, y) || !inside(x + dx, y + dy)) return -1;
  long sum = 0;
  for (int j = 0; j < blockSize; ++j) {
    // The cast makes the row offset a size_t product, which does not overflow int on a large
    // picture.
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
