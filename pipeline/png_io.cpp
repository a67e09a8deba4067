/*
 * Reads PNG files into packed 8-bit RGB, writes such pixels back as PNG through libpng, and
 * reduces an RGB image to one intensity byte per pixel. The writers that take a path check the
 * picture and open the file; they and the writer given an open stream then share one routine that
 * encodes, flushes and closes. libpng reports errors by a long jump, so decoder and encoder each
 * set their jump point after constructing the vectors that libpng will use. A failed read says
 * only false, while a failed write can also give its reason as text.
 */
#include "pipeline/png_io.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

}  // namespace

bool read_png_rgb(const std::string& path, RgbImage& image) {
  // The caller's image is emptied first and filled only by the final move, so a failed read leaves
  // it empty rather than half decoded.
  image = RgbImage();
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  // These eight bytes are consumed here, which is why png_set_sig_bytes must tell libpng to carry
  // on after them.
  unsigned char signature[8];
  if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0)
    return false;

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // Constructed before setjmp: were they declared after it, a jump back would skip their
  // destructors.
  RgbImage result;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file.get());
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);

  // Whatever the file holds is to arrive as three bytes per pixel. The requests must come before
  // png_read_update_info, which works out the row size that results from them.
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_packing(png);
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_read_update_info(png, info);

  result.width = static_cast<int>(png_get_image_width(png, info));
  result.height = static_cast<int>(png_get_image_height(png, info));
  // The row pointers below are spaced width * 3 bytes apart, so any other row size is refused
  // before a row is written.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(result.width) * 3) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  result.pixels.resize(static_cast<size_t>(result.width) * result.height * 3);
  rows.resize(result.height);
  for (int y = 0; y < result.height; ++y)
    rows[y] = result.pixels.data() + static_cast<size_t>(y) * result.width * 3;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  image = std::move(result);
  return true;
}

namespace {

// libpng's message of a failed write, kept rather than printed.
struct WriteFailure {
  // Stays empty when EncodePng fails on a null structure without libpng raising an error.
  std::string message;
};

// libpng does not allow an error handler to return, so this one saves the text and jumps to the
// setjmp in EncodePng, which frees the structures.
void KeepPngError(png_structp png, png_const_charp message) {
  static_cast<WriteFailure*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

void IgnorePngWarning(png_structp, png_const_charp) {}

// Encodes the image into `file`; false with `failure` set by libpng.
bool EncodePng(std::FILE* file, const unsigned char* pixels, int width, int height,
               WriteFailure& failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, KeepPngError,
                                            IgnorePngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  std::vector<png_bytep> rows(height);
  // libpng takes row pointers that are not const; the pixels are only read from.
  for (int y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(pixels + static_cast<size_t>(y) * width * 3);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  // zlib's fastest level: on a 1280 x 720 frame it writes three times as
  // fast as the default level, for a file 11 % larger; at the default level
  // a sequence spent more time writing its results than searching. Each row
  // less the row above, run-length coded, halves that time again for files
  // of about the same size: trying every filter on every row, as libpng
  // does by default, cost as much as the compression.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_strategy(png, Z_RLE);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Gives false so that a caller can record the reason and return in one statement. The system's
// error text wins over `otherwise` whenever there is an error number.
bool Failed(std::string* reason, int error, const std::string& otherwise) {
  if (reason) *reason = error != 0 ? std::strerror(error) : otherwise;
  return false;
}

// Closes `file` on every path, also when encoding failed, so the caller must not touch it
// afterwards.
bool WritePixelsAndClose(std::FILE* file, const unsigned char* pixels, int width, int height,
                         std::string* reason) {
  errno = 0;
  WriteFailure failure;
  const bool encoded = EncodePng(file, pixels, width, height, failure);
  const bool flushed = encoded && std::fflush(file) == 0;
  // Saved before fclose, which may set errno itself and hide why the encoding or the flush failed.
  const int error = errno;
  // A late error (a full disk, a network file system) may show only here.
  const bool closed = std::fclose(file) == 0;
  if (!encoded) return Failed(reason, error, "libpng: " + failure.message);
  if (!flushed) return Failed(reason, error, "the file could not be written whole");
  if (!closed) return Failed(reason, errno, "the file could not be closed");
  return true;
}

}  // namespace

bool write_png_rgb_and_close(std::FILE* file, const RgbImage& image, std::string* reason) {
  return WritePixelsAndClose(file, image.pixels.data(), image.width, image.height, reason);
}

bool write_png_rgb(const std::string& path, const RgbImage& image, std::string* reason) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 3)
    return Failed(reason, 0, "the image has no pixels or the wrong number of them");
  return write_png_rgb_pixels(path, image.pixels.data(), image.width, image.height, reason);
}

bool write_png_rgb_pixels(const std::string& path, const unsigned char* pixels, int width,
                          int height, std::string* reason) {
  // Checked before the file is opened, because mode "wb" would already have emptied an existing
  // file.
  if (!pixels || width <= 0 || height <= 0)
    return Failed(reason, 0, "the image has no pixels or the wrong number of them");
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return Failed(reason, errno, "the file cannot be created");
  return WritePixelsAndClose(file, pixels, width, height, reason);
}

std::vector<uint8_t> rgb_to_grey(const RgbImage& image) {
  std::vector<uint8_t> grey(static_cast<size_t>(image.width) * image.height);
  for (size_t i = 0; i < grey.size(); ++i) {
    const uint8_t* p = &image.pixels[3 * i];
    // The weights add up to 1000 and the 500 rounds to the nearest integer: pure red gives (76245
    // + 500) / 1000 = 76, and white gives 255, so the result fits a byte.
    grey[i] = static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
  }
  return grey;
}
