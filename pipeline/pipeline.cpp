#include "pipeline/pipeline.h"

#include <cmath>
#include <cstring>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include "engine/engine.h"

namespace {

// The viewer always cuts image 2 into blocks and searches them in image 1.
const int kDirectionImage2InImage1 = 2;

bool HoldsWholeBlock(const PipelineBuffers& buffers, int blockSize) {
  return blockSize > 0 && buffers.width >= blockSize && buffers.height >= blockSize;
}

}  // namespace

size_t PlaneByteCount(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

size_t RgbByteCount(int width, int height) { return PlaneByteCount(width, height) * 3; }

void CopyBufferToIplImage(const unsigned char* buffer, IplImage* image) {
  const size_t rowBytes = static_cast<size_t>(image->width) * image->nChannels;
  for (int y = 0; y < image->height; ++y)
    std::memcpy(image->imageData + static_cast<size_t>(y) * image->widthStep,
                buffer + y * rowBytes, rowBytes);
}

void CopyIplImageToBuffer(const IplImage* image, unsigned char* buffer) {
  const size_t rowBytes = static_cast<size_t>(image->width) * image->nChannels;
  for (int y = 0; y < image->height; ++y)
    std::memcpy(buffer + y * rowBytes,
                image->imageData + static_cast<size_t>(y) * image->widthStep, rowBytes);
}

void ConvertToIntensity(const PipelineBuffers& buffers) {
  const CvSize size = cvSize(buffers.width, buffers.height);
  IplImage* rgbWork = cvCreateImage(size, IPL_DEPTH_8U, 3);
  IplImage* greyWork = cvCreateImage(size, IPL_DEPTH_8U, 1);

  CopyBufferToIplImage(buffers.rgb1, rgbWork);
  cvCvtColor(rgbWork, greyWork, CV_RGB2GRAY);
  CopyIplImageToBuffer(greyWork, buffers.grey1);

  CopyBufferToIplImage(buffers.rgb2, rgbWork);
  cvCvtColor(rgbWork, greyWork, CV_RGB2GRAY);
  CopyIplImageToBuffer(greyWork, buffers.grey2);

  cvReleaseImage(&rgbWork);
  cvReleaseImage(&greyWork);
}

void RunMotionEstimation(const PipelineBuffers& buffers, int blockSize, int searchRange,
                         int* blockX, int* blockY) {
  const bool singleBlock = *blockX != -1 && *blockY != -1;
  // An empty image has nothing to convert, and OpenCV refuses 0-pixel images.
  if (buffers.width <= 0 || buffers.height <= 0) {
    if (singleBlock) *blockX = *blockY = 0;
    return;
  }
  ConvertToIntensity(buffers);

  // No whole block fits: the engine would clamp a block corner to a negative
  // position, so there is no job and nothing is written.
  if (!HoldsWholeBlock(buffers, blockSize)) {
    if (singleBlock) *blockX = *blockY = 0;
    return;
  }

  setup_engine(buffers.width, buffers.height, blockSize, searchRange);
  if (singleBlock) {
    float** field = match_single_block(buffers.grey1, buffers.grey2, kDirectionImage2InImage1,
                                       *blockX + blockSize / 2, *blockY + blockSize / 2);
    *blockX = static_cast<int>(field[1][1]);
    *blockY = static_cast<int>(field[2][1]);
  } else {
    float** field =
        estimate_motion_field(buffers.grey1, buffers.grey2, kDirectionImage2InImage1, 0.0f);
    BuildPrediction(buffers, blockSize, field);
  }
  release_engine();
}

void BuildPrediction(const PipelineBuffers& buffers, int blockSize, float* const* field) {
  const int width = buffers.width;
  const int height = buffers.height;
  const int B = blockSize;
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  const size_t blockRowBytes = static_cast<size_t>(B) * 3;
  int k = 1;
  for (int r = 0; r < height / B; ++r) {
    for (int q = 0; q < width / B; ++q, ++k) {
      int dx = static_cast<int>(field[1][k]);
      int dy = static_cast<int>(field[2][k]);
      const int sourceX = q * B + dx;
      const int sourceY = r * B + dy;
      // The engine clamps every match into image 1; should it ever not, the
      // co-located block keeps every read inside the buffer.
      if (sourceX < 0 || sourceY < 0 || sourceX > width - B || sourceY > height - B) dx = dy = 0;
      for (int j = 0; j < B; ++j) {
        const size_t target =
            static_cast<size_t>(r * B + j) * rowBytes + static_cast<size_t>(q * B) * 3;
        const size_t source =
            static_cast<size_t>(r * B + j + dy) * rowBytes + static_cast<size_t>(q * B + dx) * 3;
        unsigned char* prediction = buffers.prediction + target;
        unsigned char* error = buffers.error + target;
        const unsigned char* actual = buffers.rgb2 + target;
        std::memcpy(prediction, buffers.rgb1 + source, blockRowBytes);
        // Unsigned arithmetic wraps modulo 256: equal bytes give 128.
        for (size_t i = 0; i < blockRowBytes; ++i)
          error[i] = static_cast<unsigned char>(actual[i] - prediction[i] + 128);
      }
    }
  }
}

float PredictionPsnr(const unsigned char* rgb2, const unsigned char* prediction, int width,
                     int height) {
  const size_t pixels = PlaneByteCount(width, height);
  double sum = 0.0;
  for (size_t i = 0; i < pixels; ++i) {
    const unsigned char* a = rgb2 + 3 * i;
    const unsigned char* b = prediction + 3 * i;
    const double ya = 0.299 * a[0] + 0.587 * a[1] + 0.114 * a[2];
    const double yb = 0.299 * b[0] + 0.587 * b[1] + 0.114 * b[2];
    sum += (ya - yb) * (ya - yb);
  }
  if (sum == 0.0) return -1.0f;
  return static_cast<float>(10.0 * std::log10(65025.0 / (sum / static_cast<double>(pixels))));
}
