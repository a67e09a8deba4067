// NumPy arrays as images the pipeline can read: uint8 intensity planes
// (H x W) or RGB images (H x W x 3), with any strides.
#ifndef QUENBY_PYTHON_IMAGE_INPUT_H
#define QUENBY_PYTHON_IMAGE_INPUT_H

#include <cstddef>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;

// Where an array's pixels lie, read while holding the GIL so that the work
// on them can run without it. Strides are in bytes and may be negative.
struct PixelLayout {
  const unsigned char* data = nullptr;
  int width = 0;
  int height = 0;
  int channels = 1;  // 1: intensity, 3: RGB
  std::ptrdiff_t rowStride = 0;
  std::ptrdiff_t columnStride = 0;
  std::ptrdiff_t channelStride = 0;
};

// A checked image: the caller's array, kept alive, and its layout.
struct ImageArray {
  py::array array;
  PixelLayout layout;
  bool rgb() const { return layout.channels == 3; }
};

// The image `object`, or TypeError (not a uint8 NumPy array) or ValueError
// (not H x W or H x W x 3) naming it as `name`.
ImageArray CheckImage(py::handle object, const std::string& name);

// Two images that may run together with this block size: the same form
// (both intensity or both RGB) and size, at least one block, and a run that
// fits in the memory there is to spare. ValueError otherwise.
void CheckPair(const ImageArray& image1, const ImageArray& image2, int blockSize);

// True when the pixels already form a packed intensity plane, rows back to
// back, which the engine reads in place.
bool IsPackedPlane(const PixelLayout& layout);

// The intensity plane of the image into `plane` (width * height bytes), RGB
// converted with OpenCV's CV_RGB2GRAY as the viewer converts it. Needs no GIL.
void IntensityInto(const PixelLayout& layout, unsigned char* plane);

// The image as packed RGB into `rgb` (width * height * 3 bytes); an intensity
// plane gives three equal channels, as the decoder gives a grey file.
void PackedRgbInto(const PixelLayout& layout, unsigned char* rgb);

// An intensity plane the engine can read: the image's own bytes when they are
// packed, otherwise converted or copied into `storage`. Needs no GIL.
const unsigned char* IntensityPlane(const PixelLayout& layout,
                                    std::vector<unsigned char>& storage);

#endif  // QUENBY_PYTHON_IMAGE_INPUT_H
