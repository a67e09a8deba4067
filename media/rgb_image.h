// A packed 8-bit RGB image: the one picture type of decoders, PNG files,
// runs and exports.
#ifndef QUENBY_MEDIA_RGB_IMAGE_H
#define QUENBY_MEDIA_RGB_IMAGE_H

#include <cstdint>
#include <vector>

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // packed RGB, row after row, 3 bytes per pixel
};

#endif  // QUENBY_MEDIA_RGB_IMAGE_H
