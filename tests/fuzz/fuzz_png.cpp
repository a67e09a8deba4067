// Fuzz target for the PNG writer's deflate encoder. The input is a list of
// (value, repeat) byte pairs, expanded: short inputs thus make streams of
// every kind, long runs and several blocks of the encoder included. The
// first byte picks what else is checked.
// Properties: zlib inflates the stream to the expanded bytes exactly; the
// Huffman code lengths of counts taken from the input stay within the limit
// and make a complete code; a grey or RGB image made of the bytes, written
// as a PNG, reads back through libpng to the very pixels.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "imagefile/png_io.h"
#include "imagefile/run_deflate.h"

namespace {

std::vector<uint8_t> Expanded(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < size; i += 2) bytes.insert(bytes.end(), 1 + data[i + 1], data[i]);
  return bytes;
}

void CheckStream(const std::vector<uint8_t>& bytes) {
  const std::vector<uint8_t> stream = run_deflate(bytes.data(), bytes.size());
  std::vector<uint8_t> inflated(bytes.size() + 1);
  uLongf size = inflated.size();
  require(uncompress(inflated.data(), &size, stream.data(), stream.size()) == Z_OK,
          "zlib inflates the stream");
  require(size == bytes.size() && std::equal(bytes.begin(), bytes.end(), inflated.begin()),
          "the stream inflates to its input");
}

// Counts of up to 286 symbols from the bytes, two bytes each, many of them
// zero or far apart.
void CheckCodeLengths(const std::vector<uint8_t>& bytes, int limit) {
  std::vector<uint32_t> counts;
  for (size_t i = 0; i + 1 < bytes.size() && counts.size() < 286; i += 2)
    counts.push_back(bytes[i] % 4 == 0 ? 0 : uint32_t{1} << (bytes[i + 1] % 28));
  if (counts.empty() || (int64_t{1} << limit) < static_cast<int64_t>(counts.size())) return;
  const std::vector<uint8_t> lengths =
      huffman_code_lengths(counts.data(), static_cast<int>(counts.size()), limit);
  uint64_t kraft = 0;
  for (size_t s = 0; s < counts.size(); ++s) {
    require(lengths[s] <= limit, "no code is longer than the limit");
    require(counts[s] == 0 || lengths[s] > 0, "every counted symbol has a code");
    if (lengths[s]) kraft += uint64_t{1} << (limit - lengths[s]);
  }
  require(counts.size() < 2 || kraft == uint64_t{1} << limit, "the code is complete");
}

void CheckImage(const std::vector<uint8_t>& bytes, bool grey) {
  const int channels = grey ? 1 : 3;
  const int width = 1 + static_cast<int>(bytes.size() % 97);
  const int height = static_cast<int>(bytes.size() / channels / width);
  if (height == 0) return;
  RgbImage image;
  image.width = width;
  image.height = height;
  for (size_t i = 0; i < static_cast<size_t>(width) * height * channels; ++i)
    image.pixels.insert(image.pixels.end(), grey ? 3 : 1, bytes[i]);
  const std::string path = "/tmp/quenby_fuzz_png_" + std::to_string(getpid()) + ".png";
  require(write_png_rgb(path, image), "the image is written");
  RgbImage read;
  require(read_png_rgb(path, read), "the image reads back");
  std::remove(path.c_str());
  require(read.width == width && read.height == height && read.pixels == image.pixels,
          "the image reads back to its pixels");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<uint8_t> bytes = Expanded(data + 1, size - 1);
  CheckStream(bytes);
  switch (data[0] % 4) {
    case 1: CheckCodeLengths(std::vector<uint8_t>(data + 1, data + size), 15); break;
    case 2: CheckCodeLengths(std::vector<uint8_t>(data + 1, data + size), 7 + data[0] / 4 % 9); break;
    case 3: CheckImage(bytes, data[0] / 4 % 2 == 0); break;
    default: break;
  }
  return 0;
}
