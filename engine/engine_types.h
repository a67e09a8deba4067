// Types and context-free routines that the engine library and its
// compatibility interface share.
#ifndef QUENBY_ENGINE_ENGINE_TYPES_H
#define QUENBY_ENGINE_ENGINE_TYPES_H

#include <cstddef>
#include <cstdint>

// An 8-bit intensity image: width * height bytes, row after row, no gaps.
// Pixel (x, y) is byte y * width + x.
typedef unsigned char* ImagePlane;

// Block sums of one image, indexed [level][row][column]. Every level has the
// full image size; level k at (y, x) sums the 2^k x 2^k square whose top-left
// pixel is (x, y). Each level is one contiguous block of rows spaced by the
// width given at set-up (hierarchical matching builds its smaller levels into
// the same rows), so always go through the row table.
typedef int32_t*** SumPyramid;

enum { IMAGE_PYRAMID_SLOTS = 16 };

// Reduced and detail planes of one image (hierarchical matching). Slot i of
// either table, when allocated, has room for (width >> i) * (height >> i) bytes.
struct ImagePyramid {
  ImagePlane scratch_plane;
  ImagePlane level_planes[IMAGE_PYRAMID_SLOTS];
  ImagePlane detail_planes[IMAGE_PYRAMID_SLOTS];
  int32_t width;
  int32_t height;
};

namespace quenby {

// Float arrays over inclusive index ranges (the handle is offset so that
// m[nrl][ncl] is the first element). Null when the memory is not there.
float* allocate_vector(int32_t nl, int32_t nh);
float** allocate_matrix(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch);
void free_vector(float* v, int32_t nl, int32_t nh);
void free_matrix(float** m, int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch);

// Null when the memory is not there; nothing is left allocated then.
ImagePyramid* allocate_image_pyramid(int32_t width, int32_t height);
void free_image_pyramid(ImagePyramid* pyramid);

// Image pyramid arithmetic (5 x 5 Burt-Adelson kernel, fixed point).
int32_t reduction_weight(int32_t m, int32_t n);
void reduce_plane(const unsigned char* src, unsigned char* dst, int32_t w, int32_t h);
void expand_plane(const unsigned char* src, unsigned char* dst, int32_t sw, int32_t sh,
                  int32_t w, int32_t h);
void difference_plane(const unsigned char* a, const unsigned char* b, unsigned char* out,
                      int32_t w, int32_t h);
void build_reduced_pyramid(const unsigned char* image, ImagePyramid* pyramid, int32_t levels);
void build_detail_pyramid(const unsigned char* image, ImagePyramid* pyramid);

void draw_line(unsigned char* plane, int32_t row_length, int32_t x0, int32_t y0, int32_t x1,
               int32_t y1, unsigned char value);
float sample_variance(const float* values, int32_t n);

}  // namespace quenby

#endif  // QUENBY_ENGINE_ENGINE_TYPES_H
