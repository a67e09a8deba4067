/*
 * Turns NumPy arrays into pixels the search can read. CheckImage validates one array and records
 * its address and byte strides without copying; CheckPair then tests two such images together. The
 * remaining functions follow the strides to produce packed RGB or an 8-bit intensity plane,
 * copying only where the layout demands it. They do no checking of their own, so they rely on a
 * layout that CheckImage has filled.
 */
#include "image_input.h"

#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "pipeline/memory_rule.h"
#include "pipeline/pipeline.h"

namespace {

std::string TypeName(py::handle object) {
  return py::str(object.get_type().attr("__name__"));
}

std::string ShapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < array.ndim(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(array.shape(i));
  }
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// The quarter leaves room for a row's three bytes per pixel in an int. Zero passes, so later code
// has to cope with empty images.
bool FitsInInt(py::ssize_t value) { return value >= 0 && value <= INT32_MAX / 4; }

// Strides count bytes and can be negative, as in a flipped NumPy view, where data still points at
// the logical first pixel.
const unsigned char* PixelAt(const PixelLayout& layout, int x, int y) {
  return layout.data + y * layout.rowStride + x * layout.columnStride;
}

// Packed RGB pixels, rows of any stride: what OpenCV can read in place.
bool HasPackedPixels(const PixelLayout& layout) {
  // A view with its channels reversed has a channel stride of -1 and fails here. The row test also
  // shuts out negative row strides, which must not reach the cast to size_t in IntensityInto.
  return layout.channels == 3 && layout.columnStride == 3 && layout.channelStride == 1 &&
         layout.rowStride >= 3 * static_cast<std::ptrdiff_t>(layout.width);
}

void ConvertPackedRgb(const unsigned char* rgb, size_t rowStride, int width, int height,
                      unsigned char* plane) {
  // Both matrices wrap the caller's memory. The const_cast only satisfies the constructor, as the
  // source is just read; the target already has the right size and type, so cvtColor writes into
  // plane instead of allocating.
  const cv::Mat colour(height, width, CV_8UC3, const_cast<unsigned char*>(rgb), rowStride);
  cv::Mat intensity(height, width, CV_8UC1, plane);
  cv::cvtColor(colour, intensity, cv::COLOR_RGB2GRAY);
}

}  // namespace

ImageArray CheckImage(py::handle object, const std::string& name) {
  if (!py::isinstance<py::array>(object))
    throw py::type_error(name + " must be a NumPy array of uint8, not " + TypeName(object));
  ImageArray image;
  // Takes a reference of its own, so the pixels behind layout.data live as long as the returned
  // ImageArray.
  image.array = py::reinterpret_borrow<py::array>(object);
  const py::array& array = image.array;
  const py::dtype dtype = array.dtype();
  // Tests the type instead of converting: bool and int8 are one byte wide too, but their kinds
  // differ from 'u'.
  if (dtype.kind() != 'u' || dtype.itemsize() != 1)
    throw py::type_error(name + " must hold uint8 values, not " +
                         std::string(py::str(static_cast<py::handle>(dtype))));
  const bool rgb = array.ndim() == 3 && array.shape(2) == 3;
  if (array.ndim() != 2 && !rgb)
    throw py::value_error(name + " must be H x W (intensity) or H x W x 3 (RGB), not shape " +
                          ShapeText(array));
  if (!FitsInInt(array.shape(0)) || !FitsInInt(array.shape(1)))
    throw py::value_error(name + " is too large: " + ShapeText(array));
  PixelLayout& layout = image.layout;
  layout.data = static_cast<const unsigned char*>(array.data());
  layout.height = static_cast<int>(array.shape(0));
  layout.width = static_cast<int>(array.shape(1));
  layout.channels = rgb ? 3 : 1;
  layout.rowStride = array.strides(0);
  layout.columnStride = array.strides(1);
  layout.channelStride = rgb ? array.strides(2) : 0;
  return image;
}

void CheckPair(const ImageArray& image1, const ImageArray& image2, int blockSize) {
  if (image1.rgb() != image2.rgb())
    throw py::value_error(std::string("image1 is ") + (image1.rgb() ? "RGB" : "intensity") +
                          " and image2 " + (image2.rgb() ? "RGB" : "intensity") +
                          ": give both in the same form");
  const PixelLayout& a = image1.layout;
  const PixelLayout& b = image2.layout;
  const std::string problem =
      PairProblem("image1", a.width, a.height, "image2", b.width, b.height, blockSize);
  if (!problem.empty()) throw py::value_error(problem);
  MemoryAdmission admission(blockSize);
  if (!admission.Admits(a.width, a.height))
    throw py::value_error(std::string("the images are ") +
                          MediaFailureText(MediaFailure::kTooLarge) + " (" +
                          admission.Explain() + ")");
}

bool IsPackedPlane(const PixelLayout& layout) {
  return layout.channels == 1 && layout.columnStride == 1 && layout.rowStride == layout.width;
}

// The target needs height rows of rowBytes with no gaps. Packed rows are copied whole; otherwise
// each pixel is gathered by its strides, and an intensity value is repeated in all three channels.
void PackedRgbInto(const PixelLayout& layout, unsigned char* rgb) {
  const size_t rowBytes = RgbByteCount(layout.width, 1);
  for (int y = 0; y < layout.height; ++y) {
    unsigned char* out = rgb + y * rowBytes;
    if (HasPackedPixels(layout)) {
      std::memcpy(out, PixelAt(layout, 0, y), rowBytes);
      continue;
    }
    for (int x = 0; x < layout.width; ++x, out += 3) {
      const unsigned char* pixel = PixelAt(layout, x, y);
      for (int c = 0; c < 3; ++c)
        out[c] = layout.channels == 3 ? pixel[c * layout.channelStride] : pixel[0];
    }
  }
}

void IntensityInto(const PixelLayout& layout, unsigned char* plane) {
  // cvtColor refuses an empty image, so this return has to come first.
  if (layout.width <= 0 || layout.height <= 0) return;
  if (layout.channels == 1) {
    for (int y = 0; y < layout.height; ++y) {
      unsigned char* row = plane + static_cast<size_t>(y) * layout.width;
      if (layout.columnStride == 1) {
        std::memcpy(row, PixelAt(layout, 0, y), static_cast<size_t>(layout.width));
        continue;
      }
      for (int x = 0; x < layout.width; ++x) row[x] = *PixelAt(layout, x, y);
    }
    return;
  }
  if (HasPackedPixels(layout)) {
    ConvertPackedRgb(layout.data, static_cast<size_t>(layout.rowStride), layout.width,
                     layout.height, plane);
    return;
  }
  // Other strides are packed first, so that the same cvtColor call yields the same intensities for
  // equal pixels, however the array was laid out.
  std::vector<unsigned char> rgb(RgbByteCount(layout.width, layout.height));
  PackedRgbInto(layout, rgb.data());
  ConvertPackedRgb(rgb.data(), RgbByteCount(layout.width, 1), layout.width, layout.height,
                   plane);
}

// The result points either into the array itself, with storage left untouched, or into storage. It
// is therefore valid only while the array lives and storage is neither resized nor destroyed.
const unsigned char* IntensityPlane(const PixelLayout& layout,
                                    std::vector<unsigned char>& storage) {
  if (IsPackedPlane(layout)) return layout.data;
  storage.resize(PlaneByteCount(layout.width, layout.height));
  IntensityInto(layout, storage.data());
  return storage.data();
}
