#include "imagefile/png_io.h"

#include <png.h>
#include <libdeflate.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "imagefile/run_deflate.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

}  // namespace

bool read_png_rgb(const std::string& path, RgbImage& image) {
  image = RgbImage();
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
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
  RgbImage result;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file.get());
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);

  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_packing(png);
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_read_update_info(png, info);

  result.width = static_cast<int>(png_get_image_width(png, info));
  result.height = static_cast<int>(png_get_image_height(png, info));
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

// PNG's chunks carry their length and type, then a CRC-32 of type and data.
bool WriteChunk(std::FILE* file, const char* type, const uint8_t* data, size_t size) {
  const uint32_t length = static_cast<uint32_t>(size);
  uint8_t head[8] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                     static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  std::memcpy(head + 4, type, 4);
  uint32_t crc = libdeflate_crc32(0, head + 4, 4);
  if (size > 0) crc = libdeflate_crc32(crc, data, size);  // no data restarts the sum
  const uint8_t tail[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                           static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
  return std::fwrite(head, 1, 8, file) == 8 &&
         (size == 0 || std::fwrite(data, 1, size, file) == size) &&
         std::fwrite(tail, 1, 4, file) == 4;
}

void PutBigEndian(uint8_t* at, uint32_t value) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(value >> (24 - 8 * k));
}

void SubtractRows(const uint8_t* __restrict row, const uint8_t* __restrict above,
                  uint8_t* __restrict out, size_t size) {
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(row[i] - above[i]);
}

// True when every pixel is grey (R = G = B): one channel then says it all.
// Grey means that the first and second byte of each pixel equal the byte
// after them; eight pixels (three words) are checked at a time, each word's
// bytes masked to those.
bool IsGrey(const unsigned char* pixels, size_t count) {
  const size_t bytes = 3 * count;
  size_t i = 0;
  for (; i + 25 <= bytes; i += 24) {
    uint64_t word[3], next[3];
    std::memcpy(word, pixels + i, 24);
    std::memcpy(next, pixels + i + 1, 24);
    const uint64_t differ = ((word[0] ^ next[0]) & 0xFFFF00FFFF00FFFFull) |  // little-endian
                            ((word[1] ^ next[1]) & 0xFF00FFFF00FFFF00ull) |
                            ((word[2] ^ next[2]) & 0x00FFFF00FFFF00FFull);
    if (differ) return false;
  }
  for (; i < bytes; i += 3)
    if (pixels[i] != pixels[i + 1] || pixels[i] != pixels[i + 2]) return false;
  return true;
}

// Encodes `pixels` (`channels` bytes a pixel: 3 for RGB, 1 for grey) into
// `file`, as an 8-bit grey PNG when every pixel is grey (read back as RGB,
// the pixels are the same) and RGB otherwise. Each row less the row above
// (PNG's Up filter), then run-length coded with Huffman codes per block
// (pipeline/run_deflate.h): on 1280 x 720 frames several times as fast as
// zlib's fastest level, for files of about the same size; trying every filter
// on every row would cost as much as the compression. False when a write
// fails, with errno saying why.
bool EncodePng(std::FILE* file, const unsigned char* pixels, int channels, int width,
               int height) {
  const size_t count = static_cast<size_t>(width) * height;
  const bool grey = channels == 1 || IsGrey(pixels, count);
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t header[13] = {};
  PutBigEndian(header, static_cast<uint32_t>(width));
  PutBigEndian(header + 4, static_cast<uint32_t>(height));
  header[8] = 8;              // bits per sample
  header[9] = grey ? 0 : 2;   // grey or RGB; deflate, adaptive filters, no interlace
  if (std::fwrite(kSignature, 1, 8, file) != 8 || !WriteChunk(file, "IHDR", header, 13))
    return false;

  // Each block of the stream goes out as an IDAT chunk of its own.
  RunDeflate deflate([file](const uint8_t* bytes, size_t size) {
    return WriteChunk(file, "IDAT", bytes, size);
  });
  const size_t rowBytes = grey ? width : 3 * static_cast<size_t>(width);
  const std::vector<uint8_t> zeros(rowBytes, 0);
  std::vector<uint8_t> greyRows[2] = {std::vector<uint8_t>(grey ? rowBytes : 0),
                                      std::vector<uint8_t>(grey ? rowBytes : 0)};
  const uint8_t* above = zeros.data();
  for (int y = 0; y < height; ++y) {
    const unsigned char* rgb = pixels + static_cast<size_t>(y) * width * channels;
    const uint8_t* row = rgb;
    if (grey && channels == 3) {
      uint8_t* samples = greyRows[y % 2].data();
      for (int x = 0; x < width; ++x) samples[x] = rgb[3 * x];
      row = samples;
    }
    // The filter type, then each byte less the byte above, straight into the
    // encoder's block.
    for (size_t done = 0; done < rowBytes + 1;) {
      size_t room = 0;
      uint8_t* out = deflate.Reserve(rowBytes + 1 - done, room);
      if (!out) return false;
      size_t from = done;
      if (from == 0) {
        *out++ = 2;  // Up
        ++from;
      }
      SubtractRows(row + from - 1, above + from - 1, out, done + room - from);
      deflate.Commit(room);
      done += room;
    }
    above = row;
  }
  return deflate.Finish() && WriteChunk(file, "IEND", nullptr, 0);
}

bool Failed(std::string* reason, int error, const std::string& otherwise) {
  if (reason) *reason = error != 0 ? std::strerror(error) : otherwise;
  return false;
}

bool WritePixelsAndClose(std::FILE* file, const unsigned char* pixels, int channels, int width,
                         int height, std::string* reason) {
  errno = 0;
  const bool encoded = EncodePng(file, pixels, channels, width, height);
  const bool flushed = encoded && std::fflush(file) == 0;
  const int error = errno;
  // A late error (a full disk, a network file system) may show only here.
  const bool closed = std::fclose(file) == 0;
  if (!encoded) return Failed(reason, error, "the file could not be written whole");
  if (!flushed) return Failed(reason, error, "the file could not be written whole");
  if (!closed) return Failed(reason, errno, "the file could not be closed");
  return true;
}

}  // namespace

bool write_png_rgb_and_close(std::FILE* file, const RgbImage& image, std::string* reason) {
  return WritePixelsAndClose(file, image.pixels.data(), 3, image.width, image.height, reason);
}

bool write_png_rgb(const std::string& path, const RgbImage& image, std::string* reason) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 3)
    return Failed(reason, 0, "the image has no pixels or the wrong number of them");
  return write_png_rgb_pixels(path, image.pixels.data(), image.width, image.height, reason);
}

namespace {

bool WritePixels(const std::string& path, const unsigned char* pixels, int channels, int width,
                 int height, std::string* reason) {
  if (!pixels || width <= 0 || height <= 0)
    return Failed(reason, 0, "the image has no pixels or the wrong number of them");
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return Failed(reason, errno, "the file cannot be created");
  return WritePixelsAndClose(file, pixels, channels, width, height, reason);
}

}  // namespace

bool write_png_rgb_pixels(const std::string& path, const unsigned char* pixels, int width,
                          int height, std::string* reason) {
  return WritePixels(path, pixels, 3, width, height, reason);
}

bool write_png_grey_pixels(const std::string& path, const unsigned char* samples, int width,
                           int height, std::string* reason) {
  return WritePixels(path, samples, 1, width, height, reason);
}

std::vector<uint8_t> rgb_to_grey(const RgbImage& image) {
  std::vector<uint8_t> grey(static_cast<size_t>(image.width) * image.height);
  for (size_t i = 0; i < grey.size(); ++i) {
    const uint8_t* p = &image.pixels[3 * i];
    grey[i] = static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
  }
  return grey;
}
