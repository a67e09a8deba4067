/*
 * Makes grey test images that depend only on their arguments, so a failing comparison can be
 * repeated from its size and seed. Some are built on others: binary_noise reduces random_image to
 * two values, and the textured and periodic images start from a constant one. The rest derive an
 * image from an existing one or load it from a PNG.
 */
#include "support/oracle.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "imagefile/png_io.h"

GreyImage random_image(int32_t width, int32_t height, uint32_t seed) {
  GreyImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
  std::mt19937 generator(seed);
  // Takes the generator's raw output, which the C++ standard fixes for a given seed; a
  // distribution's results may differ between libraries.
  for (uint8_t& p : image.pixels) p = static_cast<uint8_t>(generator() & 0xff);
  return image;
}

GreyImage binary_noise(int32_t width, int32_t height, uint32_t seed) {
  GreyImage image = random_image(width, height, seed);
  // The lowest bit decides: 7 becomes 255, 8 becomes 0.
  for (uint8_t& p : image.pixels) p = p & 1 ? 255 : 0;
  return image;
}

GreyImage constant_image(int32_t width, int32_t height, uint8_t value) {
  return GreyImage{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, value)};
}

GreyImage textured_image(int32_t width, int32_t height, uint32_t seed) {
  GreyImage image = constant_image(width, height, 0);
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double fx = 0.05 + 0.2 * unit(generator);
  const double fy = 0.05 + 0.2 * unit(generator);
  const double phase = 6.28 * unit(generator);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // The terms add at most 60 + 30 + 10 either way, so v stays between 28 and 228 and the clamp
      // changes nothing at these amplitudes.
      double v = 128.0 + 60.0 * std::sin(fx * x + phase) * std::cos(fy * y) +
                 30.0 * std::sin(0.031 * x * y / 7.0 + 0.7 * x) + 20.0 * (unit(generator) - 0.5);
      image.at(x, y) = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  return image;
}

GreyImage periodic_image(int32_t width, int32_t height, int32_t period) {
  GreyImage image = constant_image(width, height, 0);
  // With period 4, pixel (5, 2) is 1 * 37 + 2 * 71 = 179, the same as pixel (1, 2).
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      image.at(x, y) = static_cast<uint8_t>(((x % period) * 37 + (y % period) * 71) & 0xff);
  return image;
}

GreyImage shifted_image(const GreyImage& source, int32_t dx, int32_t dy) {
  // The copy only supplies the size; each pixel is then overwritten. With dx = 2, column 5 takes
  // source column 3, and columns 0 to 2 take column 0.
  GreyImage image = source;
  for (int32_t y = 0; y < source.height; ++y)
    for (int32_t x = 0; x < source.width; ++x)
      image.at(x, y) = source.at(std::clamp(x - dx, 0, source.width - 1),
                                 std::clamp(y - dy, 0, source.height - 1));
  return image;
}

bool load_grey_png(const std::string& path, GreyImage& image) {
  RgbImage rgb;
  // On failure `image` keeps what it held.
  if (!read_png_rgb(path, rgb)) return false;
  image = GreyImage{rgb.width, rgb.height, rgb_to_grey(rgb)};
  return true;
}

std::string shared_data_path(const std::string& name) {
  return std::string(QUENBY_SHARED_DATA_DIR) + "/" + name;
}

GreyImage enlarged_image(const GreyImage& source, int32_t width, int32_t height) {
  GreyImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // Rounds down, so the last column stays inside the source: 4 columns widened to 10 map x = 9
      // to 36 / 10 = 3. The 64-bit product cannot overflow.
      const int64_t source_x = static_cast<int64_t>(x) * source.width / width;
      const int64_t source_y = static_cast<int64_t>(y) * source.height / height;
      out.at(x, y) = source.at(static_cast<int32_t>(source_x), static_cast<int32_t>(source_y));
    }
  return out;
}
