// The input decoding of fuzz_decode and fuzz_clip: what the seed generator
// writes reads back as written, and the layout reaches both accepted and
// refused parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/run_input.h"

namespace {

// Values the layout holds exactly: 1024 is the last range stored as itself, and 12.75 is 51 steps
// of 0.25, so the float comparison after a round trip can be exact.
RunInput sample_run() {
  RunInput run;
  run.parameters.blockSize = 16;
  run.parameters.searchRange = 1024;
  run.parameters.direction = 1;
  run.parameters.threshold = 12.75f;
  run.parameters.smooth = true;
  run.requests.countSearch = true;
  return run;
}

// Thresholds are compared with ==, so a run whose threshold is NaN fails here even against itself.
void expect_same_run(const RunInput& a, const RunInput& b) {
  EXPECT_EQ(a.parameters.blockSize, b.parameters.blockSize);
  EXPECT_EQ(a.parameters.searchRange, b.parameters.searchRange);
  EXPECT_EQ(a.parameters.direction, b.parameters.direction);
  EXPECT_EQ(a.parameters.threshold, b.parameters.threshold);
  EXPECT_EQ(a.parameters.smooth, b.parameters.smooth);
  EXPECT_EQ(a.requests.plotVectors, b.requests.plotVectors);
  EXPECT_EQ(a.requests.countSearch, b.requests.countSearch);
}

// The bytes left at zero mean block size 1, range 0, direction 1 and threshold 0, all accepted, so
// a refusal can come only from the field under test. The second byte matters for the range alone;
// at the last index it is dropped.
std::vector<uint8_t> header_with(size_t index, uint8_t low, uint8_t high = 0) {
  std::vector<uint8_t> bytes(kRunHeaderSize, 0);
  bytes[index] = low;
  if (index + 1 < bytes.size()) bytes[index + 1] = high;
  return bytes;
}

// The parameters are returned by value, so the result stays valid after the bytes are gone, unlike
// the file pointer of a DecodeInput.
RunParameters parameters_of(const std::vector<uint8_t>& bytes) {
  return read_decode_input(bytes.data(), bytes.size()).run.parameters;
}

}  // namespace

TEST(RunFuzzInput, NoBytesGiveAcceptedParametersAndNoFile) {
  // A null pointer is allowed because no byte is read when the size is 0.
  const DecodeInput input = read_decode_input(nullptr, 0);
  EXPECT_EQ(input.run.parameters.blockSize, 1);
  EXPECT_EQ(input.run.parameters.searchRange, 0);
  EXPECT_EQ(RunParameterProblem(input.run.parameters), nullptr);
  EXPECT_EQ(input.fileSize, 0u);
  const ClipInput clip = read_clip_input(nullptr, 0);
  EXPECT_EQ(clip.raw.rawWidth, 0);
  EXPECT_EQ(clip.clipSize, 0u);
}

TEST(RunFuzzInput, WrittenInputsReadBackAsWritten) {
  // The zero bytes in the middle would cut the content short if it were handled as a C string, and
  // 0x89 checks that a byte above 127 survives the conversions.
  const std::string content = std::string("\x89PNG", 4) + std::string(3, '\0') + "rest";
  // The shifts are the two ends of the four-bit range.
  const std::vector<uint8_t> decode = write_decode_input(sample_run(), -8, 7, content);
  const DecodeInput d = read_decode_input(decode.data(), decode.size());
  expect_same_run(d.run, sample_run());
  EXPECT_EQ(d.shiftX, -8);
  EXPECT_EQ(d.shiftY, 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.file), d.fileSize), content);

  // One value from each refused table: they are stored as block byte 249, range 1025 and threshold
  // byte 253.
  RunInput refused = sample_run();
  refused.parameters.blockSize = INT32_MIN;
  refused.parameters.searchRange = -1;
  refused.parameters.threshold = kSpecialThresholds[1];
  const std::vector<uint8_t> clip = write_clip_input(refused, ClipOptions{65535, 7}, content);
  const ClipInput c = read_clip_input(clip.data(), clip.size());
  EXPECT_EQ(c.run.parameters.blockSize, INT32_MIN);
  EXPECT_EQ(c.run.parameters.searchRange, -1);
  // NaN needs its own check because EXPECT_EQ would fail on it.
  EXPECT_TRUE(std::isnan(c.run.parameters.threshold));
  EXPECT_EQ(c.raw.rawWidth, 65535);
  EXPECT_EQ(c.raw.rawHeight, 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.clip), c.clipSize), content);
}

TEST(RunFuzzInput, EveryFieldReachesAcceptedAndRefusedValues) {
  int accepted_blocks = 0, refused_blocks = 0;
  int accepted_directions = 0, refused_directions = 0;
  int accepted_thresholds = 0, refused_thresholds = 0;
  for (int value = 0; value < 256; ++value) {
    // Each conditional picks the counter to increment: a non-null problem counts as refused.
    const uint8_t byte = static_cast<uint8_t>(value);
    (RunParameterProblem(parameters_of(header_with(0, byte))) ? refused_blocks : accepted_blocks)++;
    (RunParameterProblem(parameters_of(header_with(3, byte))) ? refused_directions
                                                               : accepted_directions)++;
    (RunParameterProblem(parameters_of(header_with(4, byte))) ? refused_thresholds
                                                               : accepted_thresholds)++;
  }
  // Each refused size has exactly one byte value, so the count equals the table's length.
  EXPECT_EQ(refused_blocks, static_cast<int>(std::size(kRefusedBlockSizes)));
  // Two of the eight table entries are refused, and each entry is reached by 256 / 8 = 32 byte
  // values.
  EXPECT_EQ(refused_directions, 64);
  EXPECT_EQ(refused_thresholds, 3);  // of the special values, 1e30 is accepted
  EXPECT_GT(accepted_blocks, 200);
  EXPECT_GT(accepted_directions, 128);
  EXPECT_GT(accepted_thresholds, 200);

  // All 65536 stored values are tried, so the wrap-around of the remainder is covered too.
  int refused_ranges = 0;
  int largest_range = 0;
  for (int stored = 0; stored < 65536; ++stored) {
    const RunParameters p =
        parameters_of(header_with(1, static_cast<uint8_t>(stored & 0xff),
                                  static_cast<uint8_t>(stored >> 8)));
    if (RunParameterProblem(p)) ++refused_ranges;
    else largest_range = std::max(largest_range, p.searchRange);
  }
  EXPECT_EQ(largest_range, kMaxSearchRange);
  EXPECT_GT(refused_ranges, 0);
  // The nine refused remainders, 1025 to 1033, each occur 63 times, which makes 567, below the
  // limit of 655.
  EXPECT_LT(refused_ranges, 65536 / 100);
}
