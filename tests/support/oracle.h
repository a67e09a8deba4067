// The exhaustive-search oracle and synthetic test images.
#ifndef QUENBY_TESTS_SUPPORT_ORACLE_H
#define QUENBY_TESTS_SUPPORT_ORACLE_H

#include <cstdint>
#include <string>

#include "oracle/exhaustive_search.h"

// Synthetic content.
GreyImage random_image(int32_t width, int32_t height, uint32_t seed);
GreyImage constant_image(int32_t width, int32_t height, uint8_t value);
// Every pixel 0 or 255 at random: the largest differences a block can have.
GreyImage binary_noise(int32_t width, int32_t height, uint32_t seed);
// Smooth blobs and edges with a little noise: real-looking texture whose SAD
// surface has a clear minimum.
GreyImage textured_image(int32_t width, int32_t height, uint32_t seed);
// Pattern repeating every `period` pixels in both directions (many ties).
GreyImage periodic_image(int32_t width, int32_t height, int32_t period);
// result(x, y) = source(x - dx, y - dy), edge pixels repeated.
GreyImage shifted_image(const GreyImage& source, int32_t dx, int32_t dy);
// `source` scaled to width x height by nearest neighbour: real content at
// another size.
GreyImage enlarged_image(const GreyImage& source, int32_t width, int32_t height);

// Reads a PNG as intensity; false when missing or unreadable.
bool load_grey_png(const std::string& path, GreyImage& image);
// Path of a file of the shared real-frame folder.
std::string shared_data_path(const std::string& name);

#endif  // QUENBY_TESTS_SUPPORT_ORACLE_H
