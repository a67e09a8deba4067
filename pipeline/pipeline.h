// The processing run without any window: packed RGB images in, intensity
// planes, one engine job, prediction and error images and the PSNR out.
// The canvas drives it; a command-line front end can drive it the same way.
#ifndef QUENBY_PIPELINE_PIPELINE_H
#define QUENBY_PIPELINE_PIPELINE_H

#include <cstddef>

struct _IplImage;
typedef struct _IplImage IplImage;

// Byte counts in size_t so that width * height * 3 cannot overflow an int.
size_t PlaneByteCount(int width, int height);
size_t RgbByteCount(int width, int height);

// Copy height rows of width * nChannels bytes between a packed buffer (rows
// back to back) and an IplImage whose rows lie widthStep bytes apart.
void CopyBufferToIplImage(const unsigned char* buffer, IplImage* image);
void CopyIplImageToBuffer(const IplImage* image, unsigned char* buffer);

// Every buffer of one run, all of width x height pixels and owned by the
// caller. The RGB images are read; the other four are written.
struct PipelineBuffers {
  int width = 0;
  int height = 0;
  const unsigned char* rgb1 = nullptr;  // packed RGB, image 1 (searched)
  const unsigned char* rgb2 = nullptr;  // packed RGB, image 2 (cut into blocks)
  unsigned char* grey1 = nullptr;       // intensity plane of image 1
  unsigned char* grey2 = nullptr;       // intensity plane of image 2
  unsigned char* prediction = nullptr;  // packed RGB prediction of image 2
  unsigned char* error = nullptr;       // packed RGB, image 2 - prediction + 128
};

// Both RGB images to intensity with OpenCV's CV_RGB2GRAY, through two work
// images made for this call only.
void ConvertToIntensity(const PipelineBuffers& buffers);

// One processing run. (*blockX, *blockY) == (-1, -1) estimates the whole
// frame and rewrites prediction and error over the whole-block area; any
// other pair is the top-left corner of one block, which is matched alone:
// its displacement comes back in *blockX, *blockY and the prediction and
// error images stay as they are. Images smaller than one block get no
// engine job; a single block then reports the displacement (0, 0).
void RunMotionEstimation(const PipelineBuffers& buffers, int blockSize, int searchRange,
                         int* blockX, int* blockY);

// Copies for every whole block its displaced block of image 1 into the
// prediction and writes the error bytes. field is the engine's motion field
// (rows 1..2, columns from 1 in raster order of the blocks).
void BuildPrediction(const PipelineBuffers& buffers, int blockSize, float* const* field);

// PSNR in dB of the prediction against image 2 on intensity
// (0.299 R + 0.587 G + 0.114 B, unrounded); -1 when the two are equal.
float PredictionPsnr(const unsigned char* rgb2, const unsigned char* prediction, int width,
                     int height);

#endif  // QUENBY_PIPELINE_PIPELINE_H
