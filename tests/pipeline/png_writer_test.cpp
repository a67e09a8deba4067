// The PNG writer and its run-length deflate encoder: every stream inflates
// (zlib) to its input, every file reads back (libpng, and an independent
// parse with zlib) to the very pixels written, and every Huffman code stays
// within deflate's 15 bits.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "imagefile/png_io.h"
#include "imagefile/run_deflate.h"
#include "support/rgb_fixtures.h"

namespace {

std::vector<uint8_t> Inflated(const std::vector<uint8_t>& stream, size_t expectedSize) {
  std::vector<uint8_t> result(expectedSize + 16);
  uLongf size = result.size();
  const int status = uncompress(result.data(), &size, stream.data(), stream.size());
  EXPECT_EQ(status, Z_OK);
  result.resize(status == Z_OK ? size : 0);
  return result;
}

std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Runs of random bytes, of every length from 1 to 600.
std::vector<uint8_t> Runs(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes;
  while (bytes.size() < size) bytes.insert(bytes.end(), 1 + random() % 600, random() % 4);
  bytes.resize(size);
  return bytes;
}

// Symbol k appears fib(k) times, shuffled: the plain Huffman code of such
// counts is about as deep as there are symbols.
std::vector<uint8_t> FibonacciSkewed(int symbols, uint32_t seed) {
  std::vector<uint8_t> bytes;
  uint32_t a = 1, b = 1;
  for (int k = 0; k < symbols; ++k) {
    bytes.insert(bytes.end(), a, static_cast<uint8_t>(k * 7));
    const uint32_t next = a + b;
    a = b;
    b = next;
  }
  std::shuffle(bytes.begin(), bytes.end(), std::mt19937(seed));
  return bytes;
}

std::vector<uint8_t> Repeated(size_t size, uint8_t value) { return std::vector<uint8_t>(size, value); }

// Blocks of input, each one value: every block after the first begins
// after a byte other than the one it repeats, so a run at its start is
// right only if the encoder carries the byte before it over the boundary.
std::vector<uint8_t> BlocksAfterOtherBytes(const std::vector<std::pair<size_t, uint8_t>>& parts) {
  std::vector<uint8_t> bytes;
  for (const auto& [size, value] : parts) bytes.insert(bytes.end(), size, value);
  return bytes;
}

}  // namespace

TEST(RunDeflate, EveryStreamInflatesToItsInput) {
  std::vector<uint8_t> smoothThenNoise = Repeated(70000, 9);
  const std::vector<uint8_t> noise = Noise(90000, 4);
  smoothThenNoise.insert(smoothThenNoise.end(), noise.begin(), noise.end());
  const struct Case {
    const char* name;
    std::vector<uint8_t> input;
  } cases[] = {
      {"empty", {}},
      {"one byte", {42}},
      {"three equal bytes", {5, 5, 5}},
      {"noise", Noise(200000, 1)},
      {"zeros across blocks", Repeated(3 * RunDeflate::kBlockBytes + 7, 0)},
      {"one block exactly", Runs(RunDeflate::kBlockBytes, 2)},
      {"one block and a byte", Runs(RunDeflate::kBlockBytes + 1, 3)},
      {"runs of every length", Runs(400000, 5)},
      {"skewed counts", FibonacciSkewed(26, 6)},
      {"smooth then noise", smoothThenNoise},
      {"a block that begins after another byte",
       BlocksAfterOtherBytes({{RunDeflate::kBlockBytes, 7}, {100, 0}})},
      {"a block that begins with a new run after a long one",
       BlocksAfterOtherBytes({{RunDeflate::kBlockBytes - 1, 200}, {1, 3}, {5000, 3}})},
      {"every block after a different byte",
       BlocksAfterOtherBytes({{RunDeflate::kBlockBytes, 1},
                              {RunDeflate::kBlockBytes, 2},
                              {RunDeflate::kBlockBytes, 0},
                              {17, 255}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stream = run_deflate(c.input.data(), c.input.size());
    EXPECT_EQ(Inflated(stream, c.input.size()), c.input);
  }
}

TEST(RunDeflate, RunsAndSkewedCountsCompress) {
  // A run costs a few bits, and noise about 8 bits a byte (a stored block).
  const std::vector<uint8_t> zeros = Repeated(1000000, 0);
  EXPECT_LT(run_deflate(zeros.data(), zeros.size()).size(), 2000u);
  const std::vector<uint8_t> noise = Noise(100000, 7);
  EXPECT_LT(run_deflate(noise.data(), noise.size()).size(), 100000u * 1001 / 1000);
  // Two symbols, never three alike in a row, and the end of the block: codes
  // of 1, 2 and 2 bits, 1.5 bits a byte.
  std::vector<uint8_t> twoSymbols;
  std::mt19937 random(8);
  while (twoSymbols.size() < 100000)
    twoSymbols.insert(twoSymbols.end(), random() % 2 ? std::initializer_list<uint8_t>{100, 200}
                                                     : std::initializer_list<uint8_t>{200, 100});
  EXPECT_LT(run_deflate(twoSymbols.data(), twoSymbols.size()).size(), 100000u * 3 / 16 + 100);
}

namespace {

// Kraft's sum of the code, in units of 2^-limit: 2^limit for a complete code.
uint64_t KraftSum(const std::vector<uint8_t>& lengths, int limit) {
  uint64_t sum = 0;
  for (uint8_t length : lengths)
    if (length) sum += uint64_t{1} << (limit - length);
  return sum;
}

uint64_t CodedBits(const std::vector<uint32_t>& counts, const std::vector<uint8_t>& lengths) {
  uint64_t bits = 0;
  for (size_t s = 0; s < counts.size(); ++s) bits += uint64_t{counts[s]} * lengths[s];
  return bits;
}

}  // namespace

TEST(HuffmanCodeLengths, StayWithinTheLimitAndComplete) {
  std::vector<uint32_t> fibonacci(30);
  fibonacci[0] = fibonacci[1] = 1;
  for (size_t k = 2; k < fibonacci.size(); ++k) fibonacci[k] = fibonacci[k - 1] + fibonacci[k - 2];
  std::vector<uint32_t> wide(286);
  std::mt19937 random(9);
  for (uint32_t& c : wide) c = random() % 3 == 0 ? 0 : 1u << (random() % 24);
  std::vector<uint32_t> single(19, 0);
  single[5] = 40;
  const struct Case {
    const char* name;
    std::vector<uint32_t> counts;
    int limit;
  } cases[] = {
      {"fibonacci, 15 bits", fibonacci, 15},
      {"fibonacci, 7 bits", std::vector<uint32_t>(fibonacci.begin(), fibonacci.begin() + 19), 7},
      {"wide and skewed", wide, 15},
      {"all equal", std::vector<uint32_t>(286, 3), 15},
      {"one symbol", single, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.counts.size());
    const std::vector<uint8_t> lengths = huffman_code_lengths(c.counts.data(), n, c.limit);
    EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), c.limit);
    EXPECT_EQ(KraftSum(lengths, c.limit), uint64_t{1} << c.limit);
    for (int s = 0; s < n; ++s) EXPECT_TRUE(c.counts[s] == 0 || lengths[s] > 0) << "symbol " << s;
    // A limit that binds costs bits, never fewer than the free code.
    const std::vector<uint8_t> free = huffman_code_lengths(c.counts.data(), n, 60);
    EXPECT_GE(CodedBits(c.counts, lengths), CodedBits(c.counts, free));
  }
  // The Fibonacci counts do need the limit: their free code is 29 bits deep.
  const std::vector<uint8_t> free = huffman_code_lengths(fibonacci.data(), 30, 60);
  EXPECT_EQ(*std::max_element(free.begin(), free.end()), 29);
}

namespace {

uint32_t BigEndian(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t k = 0; k < 4; ++k) value = value << 8 | static_cast<uint8_t>(bytes[at + k]);
  return value;
}

// The pixels of an 8-bit grey or RGB PNG, every chunk's CRC checked and the
// image data inflated by zlib and unfiltered here, libpng apart.
RgbImage ParsedPng(const std::string& bytes, int& colourType) {
  RgbImage image;
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::vector<uint8_t> stream;
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const uint32_t length = BigEndian(bytes, at);
    const std::string type = bytes.substr(at + 4, 4);
    const auto* typeAndData = reinterpret_cast<const Bytef*>(bytes.data() + at + 4);
    EXPECT_EQ(crc32(0, typeAndData, length + 4), BigEndian(bytes, at + 8 + length)) << type;
    if (type == "IHDR") {
      image.width = static_cast<int>(BigEndian(bytes, at + 8));
      image.height = static_cast<int>(BigEndian(bytes, at + 12));
      colourType = static_cast<uint8_t>(bytes[at + 17]);
    }
    if (type == "IDAT") stream.insert(stream.end(), typeAndData + 4, typeAndData + 4 + length);
    at += 12 + length;
  }
  const size_t channels = colourType == 0 ? 1 : 3;
  const size_t rowBytes = channels * image.width;
  const std::vector<uint8_t> filtered = Inflated(stream, (rowBytes + 1) * image.height);
  if (filtered.size() != (rowBytes + 1) * image.height) return RgbImage();
  std::vector<uint8_t> above(rowBytes, 0);
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = &filtered[y * (rowBytes + 1)];
    EXPECT_EQ(row[0], 2) << "the Up filter";
    for (size_t i = 0; i < rowBytes; ++i) above[i] = static_cast<uint8_t>(above[i] + row[1 + i]);
    for (int x = 0; x < image.width; ++x)
      for (int c = 0; c < 3; ++c) image.pixels.push_back(above[channels == 1 ? x : 3 * x + c]);
  }
  return image;
}

RgbImage Grey(RgbImage image) {
  for (size_t i = 0; i < image.pixels.size(); i += 3)
    image.pixels[i + 1] = image.pixels[i + 2] = image.pixels[i];
  return image;
}

// Horizontal bands of one colour, some rows long: runs far longer than 258
// that go on across the ends of rows.
RgbImage Bands(int width, int height) {
  RgbImage image = UniformRgb(width, height, 0, 0, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &image.pixels[3 * (static_cast<size_t>(y) * width + x)];
      p[0] = static_cast<uint8_t>(y / 7 * 40);
      p[1] = static_cast<uint8_t>(y / 7 * 40 + (x > width / 2 ? 1 : 0));
      p[2] = 77;
    }
  return image;
}

// A smooth gradient with a noisy square: several blocks of different codes.
RgbImage GradientWithNoise(int width, int height) {
  RgbImage image = NoiseRgb(width, height, 11);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (x < width / 2 || y < height / 2)
        for (int c = 0; c < 3; ++c)
          image.pixels[3 * (static_cast<size_t>(y) * width + x) + c] =
              static_cast<uint8_t>((x + 2 * y + 50 * c) / 3);
  return image;
}

// The grey image with one byte of one pixel changed.
RgbImage GreyButOne(int width, int height, size_t pixel, int channel) {
  RgbImage image = Grey(GradientWithNoise(width, height));
  image.pixels[3 * pixel + channel] ^= 1;
  return image;
}

}  // namespace

TEST(PngWriter, EveryImageReadsBackExactly) {
  const struct Case {
    const char* name;
    RgbImage image;
    bool grey;
  } cases[] = {
      {"noise", NoiseRgb(64, 48, 1), false},
      {"grey noise", Grey(NoiseRgb(63, 47, 2)), true},
      {"flat colour", UniformRgb(100, 100, 10, 200, 30), false},
      {"flat grey", UniformRgb(100, 100, 128, 128, 128), true},
      {"one pixel", UniformRgb(1, 1, 1, 2, 3), false},
      {"one grey pixel", UniformRgb(1, 1, 255, 255, 255), true},
      {"odd width", GradientWithNoise(33, 17), false},
      {"very wide", GradientWithNoise(5001, 2), false},
      {"very narrow", GradientWithNoise(1, 3001), false},
      {"long runs across rows", Bands(301, 90), false},
      {"several blocks", GradientWithNoise(800, 600), false},
      {"several grey blocks", Grey(GradientWithNoise(1280, 720)), true},
      {"grey but the last blue", GreyButOne(37, 29, 37 * 29 - 1, 2), false},
      {"grey but one green", GreyButOne(37, 29, 500, 1), false},
      {"grey but one red", GreyButOne(8, 8, 33, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WritePng("written.png", c.image);
    RgbImage read;
    ASSERT_TRUE(read_png_rgb(path, read));
    EXPECT_EQ(read.width, c.image.width);
    EXPECT_EQ(read.height, c.image.height);
    EXPECT_TRUE(read.pixels == c.image.pixels);
    int colourType = -1;
    const RgbImage parsed = ParsedPng(ReadFileBytes(path), colourType);
    EXPECT_EQ(colourType, c.grey ? 0 : 2);
    EXPECT_EQ(parsed.width, c.image.width);
    EXPECT_TRUE(parsed.pixels == c.image.pixels);
  }
}

TEST(PngWriter, GreySamplesReadBackAsGreyPixels) {
  const RgbImage grey = Grey(GradientWithNoise(301, 77));
  std::vector<uint8_t> samples;
  for (size_t i = 0; i < grey.pixels.size(); i += 3) samples.push_back(grey.pixels[i]);
  const std::string path = TempPath("samples.png");
  ASSERT_TRUE(write_png_grey_pixels(path, samples.data(), grey.width, grey.height));
  RgbImage read;
  ASSERT_TRUE(read_png_rgb(path, read));
  EXPECT_TRUE(read.pixels == grey.pixels);
  int colourType = -1;
  EXPECT_TRUE(ParsedPng(ReadFileBytes(path), colourType).pixels == grey.pixels);
  EXPECT_EQ(colourType, 0);
}
