// Float arrays over inclusive index ranges, image pyramid records and the
// engine's allocation helpers.
#include <cstdlib>

#include "engine/engine_types.h"
#include "engine/internal.h"

namespace quenby {

// Computes sizes and hands out malloc storage, reporting failure as null instead of throwing.
// Products that overflow in the saturating helper become SIZE_MAX, which the allocators refuse, so
// a wrapped product never reaches malloc. Vectors and matrices come back as offset handles, which
// must go to the matching free function with the same lower bounds. An image pyramid is one record
// that owns its planes; a partly built one is released before null is returned.
size_t plane_size(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

// Dividing first finds the overflow before it happens, and the zero test on a keeps that division
// defined.
size_t saturating_product(size_t a, size_t b) {
  if (a != 0 && b > SIZE_MAX / a) return SIZE_MAX;
  return a * b;
}

void* allocate_block(size_t bytes) {
  if (bytes == SIZE_MAX) return nullptr;
  // A request for zero bytes still gets one byte, so null from here means failure, not an empty
  // size.
  return std::malloc(bytes == 0 ? 1 : bytes);
}

namespace {

// Element count of an inclusive range lo..hi (0 when hi = lo - 1).
size_t range_length(int32_t lo, int32_t hi) {
  // Widened to 64 bits because hi - lo can exceed int32_t, as for -2000000000..2000000000.
  int64_t n = static_cast<int64_t>(hi) - lo + 1;
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void* allocate_elements(size_t count, size_t element_size) {
  size_t bytes = saturating_product(count, element_size);
  return bytes == SIZE_MAX ? nullptr : std::malloc(bytes);
}

}  // namespace

// The handle is offset so that v[nl] is the first element after one spare slot.
float* allocate_vector(int32_t nl, int32_t nh) {
  float* block = static_cast<float*>(allocate_elements(range_length(nl, nh) + 1, sizeof(float)));
  return block == nullptr ? nullptr : block + 1 - nl;
}

void free_vector(float* v, int32_t nl, int32_t /*nh*/) {
  if (v != nullptr) std::free(v + nl - 1);
}

float** allocate_matrix(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch) {
  const size_t nrow = range_length(nrl, nrh);
  const size_t ncol = range_length(ncl, nch);

  float** rows = static_cast<float**>(allocate_elements(nrow + 1, sizeof(float*)));
  if (rows == nullptr) return nullptr;
  const size_t data_count = saturating_product(nrow, ncol);
  float* data = data_count == SIZE_MAX
                    ? nullptr
                    : static_cast<float*>(allocate_elements(data_count + 1, sizeof(float)));
  if (data == nullptr) {
    std::free(rows);
    return nullptr;
  }
  rows = rows + 1 - nrl;
  // With rows 1..2 and columns 1..3, rows[1] equals data, so m[1][1] is data[1] and m[2][1] is
  // data[4].
  rows[nrl] = data + 1 - ncl;
  // The 64-bit index lets the loop end even when nrh is INT32_MAX.
  for (int64_t i = static_cast<int64_t>(nrl) + 1; i <= nrh; ++i) rows[i] = rows[i - 1] + ncol;
  return rows;
}

void free_matrix(float** m, int32_t nrl, int32_t /*nrh*/, int32_t ncl, int32_t /*nch*/) {
  if (m == nullptr) return;
  // The data block is reached through the row table, so it must be freed first.
  std::free(m[nrl] + ncl - 1);
  std::free(m + nrl - 1);
}

// Non-positive sizes have no level.
int32_t pyramid_level_count(int32_t width, int32_t height) {
  int32_t levels = 0;
  // A 5 x 3 image counts 5 x 3 and 2 x 1, then stops at 1 x 0, giving two levels.
  while (width > 0 && height > 0 && levels < IMAGE_PYRAMID_SLOTS) {
    ++levels;
    width >>= 1;
    height >>= 1;
  }
  return levels;
}

ImagePyramid* allocate_image_pyramid(int32_t width, int32_t height) {
  ImagePyramid* pyramid = static_cast<ImagePyramid*>(allocate_block(sizeof(ImagePyramid)));
  if (pyramid == nullptr) return nullptr;
  *pyramid = ImagePyramid();
  // Stored before any plane is requested, because free_image_pyramid derives its level count from
  // this size, also after a partial failure.
  pyramid->width = width;
  pyramid->height = height;
  bool complete = true;
  pyramid->scratch_plane = static_cast<ImagePlane>(allocate_block(plane_size(width, height)));
  complete = pyramid->scratch_plane != nullptr;
  const int32_t levels = pyramid_level_count(width, height);
  for (int32_t i = 0; i < levels && complete; ++i) {
    const size_t bytes = plane_size(width >> i, height >> i);
    pyramid->level_planes[i] = static_cast<ImagePlane>(allocate_block(bytes));
    pyramid->detail_planes[i] = static_cast<ImagePlane>(allocate_block(bytes));
    complete = pyramid->level_planes[i] != nullptr && pyramid->detail_planes[i] != nullptr;
  }
  if (!complete) {
    free_image_pyramid(pyramid);
    return nullptr;
  }
  return pyramid;
}

// Slots never allocated are null, and free(nullptr) does nothing.
void free_image_pyramid(ImagePyramid* pyramid) {
  if (pyramid == nullptr) return;
  const int32_t levels = pyramid_level_count(pyramid->width, pyramid->height);
  for (int32_t i = 0; i < levels; ++i) {
    std::free(pyramid->level_planes[i]);
    std::free(pyramid->detail_planes[i]);
  }
  std::free(pyramid->scratch_plane);
  std::free(pyramid);
}

}  // namespace quenby
