/*
 * Turns arbitrary bytes into an engine case, and packs chosen header fields and two images into
 * such bytes. Decoding runs in order of dependence: size and block come first, because the range
 * limit and the level count are worked out from them. What follows the sixteen header bytes is one
 * cyclic pixel stream, which image 2 picks up where image 1 stopped. Only matching byte positions
 * tie the two directions together, so a field moved in one must move in the other.
 */
#include "fuzz/engine_input.h"

#include "fuzz/fuzz_support.h"

#include <algorithm>

namespace {

uint8_t byte_at(const uint8_t* data, size_t size, size_t index) {
  // The bounds test comes before the read, so an empty input with a null pointer is never
  // dereferenced.
  return index < size ? data[index] : 0;
}

int32_t int32_at(const uint8_t* data, size_t size, size_t index) {
  uint32_t bits = 0;
  // Takes the highest byte first, in unsigned arithmetic: D4 FE FF FF becomes 0xFFFFFED4, which is
  // -300.
  for (size_t i = 4; i-- > 0;) bits = bits << 8 | byte_at(data, size, index + i);
  return static_cast<int32_t>(bits);
}

// Most levels for which the block still fits the reduced image, or -1.
int32_t max_hierarchical_levels(int32_t width, int32_t height, int32_t block) {
  int32_t levels = -1;
  // For 20 x 10 and block 4, 10 >> 1 = 5 still holds the block and 10 >> 2 = 2 does not, giving 1.
  // The limit of 31 keeps the shift below the width of the type.
  while (levels + 1 < 31 && block <= (width >> (levels + 1)) && block <= (height >> (levels + 1)))
    ++levels;
  return levels;
}

GreyImage cyclic_image(const uint8_t* pixels, size_t count, size_t offset, int32_t width,
                       int32_t height) {
  GreyImage image = constant_image(width, height, 0);
  // Without pixels the modulo below would divide by zero.
  if (count == 0) return image;
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = pixels[(offset + i) % count];
  return image;
}

void put_int32(std::vector<uint8_t>& bytes, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(bits >> shift));
}

}  // namespace

EngineCase decode_engine_case(const uint8_t* data, size_t size) {
  EngineCase c;
  c.width = 1 + byte_at(data, size, 0) % kMaxEngineSide;
  c.height = 1 + byte_at(data, size, 1) % kMaxEngineSide;
  c.block = 1 << (byte_at(data, size, 2) % (kMaxBlockExponent + 1));
  c.range = range_within_work_budget(c.width, c.height, c.block,
                                     byte_at(data, size, 3) % (kMaxSearchRange + 1));
  c.direction = (byte_at(data, size, 4) & 1) == 0 ? 1 : 2;
  c.threshold = static_cast<float>(byte_at(data, size, 5));
  c.centre_x = int32_at(data, size, 6);
  c.centre_y = int32_at(data, size, 10);
  const int32_t most_levels = max_hierarchical_levels(c.width, c.height, c.block);
  // With no fitting level the modulus would be zero, so the field keeps its -1.
  if (most_levels >= 0) c.levels = byte_at(data, size, 14) % (most_levels + 1);
  c.clear_plot = (byte_at(data, size, 15) & 1) != 0;
  const int32_t precision_choice = (byte_at(data, size, 15) >> 1) & 3;
  c.precision = precision_choice == 0 ? 1 : precision_choice == 1 ? 2 : 4;
  const int32_t cost_choice = (byte_at(data, size, 15) >> 3) & 3;
  c.cost = cost_choice == 3 || (cost_choice == 2 && c.block < 4) ? 0 : cost_choice;
  // p^2 times the positions: as many as p^2 times the blocks.
  c.fractional_range =
      range_within_work_budget(c.width * c.precision, c.height * c.precision, c.block, c.range);

  // Capped at the input's end, so a short input does not form a pointer beyond it.
  const uint8_t* pixels = data + std::min(size, kEngineHeaderSize);
  const size_t count = size > kEngineHeaderSize ? size - kEngineHeaderSize : 0;
  const size_t plane = static_cast<size_t>(c.width) * c.height;
  c.image1 = cyclic_image(pixels, count, 0, c.width, c.height);
  c.image2 = cyclic_image(pixels, count, plane, c.width, c.height);
  return c;
}

std::vector<uint8_t> encode_engine_case(const EngineHeader& header, const GreyImage& image1,
                                        const GreyImage& image2) {
  std::vector<uint8_t> bytes;
  bytes.push_back(static_cast<uint8_t>(header.width - 1));
  bytes.push_back(static_cast<uint8_t>(header.height - 1));
  bytes.push_back(static_cast<uint8_t>(header.block_exponent));
  bytes.push_back(static_cast<uint8_t>(header.range));
  bytes.push_back(static_cast<uint8_t>(header.direction == 2 ? 1 : 0));
  bytes.push_back(static_cast<uint8_t>(header.threshold));
  put_int32(bytes, header.centre_x);
  put_int32(bytes, header.centre_y);
  bytes.push_back(static_cast<uint8_t>(header.level_choice));
  // Clear plot with both choices at 2 packs to 1 + 4 + 16 = 21.
  bytes.push_back(static_cast<uint8_t>((header.clear_plot ? 1 : 0) |
                                       (header.precision_choice & 3) << 1 |
                                       (header.cost_choice & 3) << 3));
  bytes.insert(bytes.end(), image1.pixels.begin(), image1.pixels.end());
  bytes.insert(bytes.end(), image2.pixels.begin(), image2.pixels.end());
  return bytes;
}
