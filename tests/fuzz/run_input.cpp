/*
 * Turns the bytes of a fuzz input into the settings of a pipeline run, and such settings back into
 * bytes. Both read functions take the shared header through read_run_input, then their own fields,
 * and leave the rest as a pointer into the caller's buffer. Both write functions start from
 * run_header, whose helpers undo the reader's arithmetic, so a change on one side needs its
 * counterpart on the other. Nothing is kept between calls.
 */
#include "fuzz/run_input.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

constexpr int kBlockExponents = 9;  // blocks 1 to 256
// The refused sizes take the topmost byte values: 13 entries make 243 the first. Changing the
// table's length moves this border and so changes what stored inputs mean.
constexpr int kFirstRefusedBlockByte = 256 - static_cast<int>(std::size(kRefusedBlockSizes));
constexpr int kFirstSpecialThresholdByte = 256 - static_cast<int>(std::size(kSpecialThresholds));
constexpr float kThresholdStep = 0.25f;
constexpr int kStoredRanges = kMaxSearchRange + 1 + static_cast<int>(std::size(kRefusedRanges));

// 243 is 27 * 9, so each exponent owns 27 byte values. The table's length can therefore change
// only in steps of nine.
static_assert(kFirstRefusedBlockByte % kBlockExponents == 0,
              "every exponent is as likely below the refused sizes");

// An index past the end gives 0 without touching data, so the readers need no length checks and
// accept a null pointer with size 0.
uint8_t byte_at(const uint8_t* data, size_t size, size_t index) {
  return index < size ? data[index] : 0;
}

int uint16_at(const uint8_t* data, size_t size, size_t index) {
  return byte_at(data, size, index) | byte_at(data, size, index + 1) << 8;
}

RunInput read_run_input(const uint8_t* data, size_t size) {
  RunInput input;
  RunParameters& p = input.parameters;
  const int block = byte_at(data, size, 0);
  // Byte 200 gives 1 << (200 % 9) = 4; byte 245 gives entry 2 of the refused sizes, which is 3.
  p.blockSize = block < kFirstRefusedBlockByte ? 1 << (block % kBlockExponents)
                                               : kRefusedBlockSizes[block - kFirstRefusedBlockByte];
  // The remainder wraps large values: 1024 stays 1024, 1025 picks refused entry 0, and 1034 is
  // range 0 again.
  const int range = uint16_at(data, size, 1) % kStoredRanges;
  p.searchRange = range <= kMaxSearchRange ? range : kRefusedRanges[range - kMaxSearchRange - 1];
  p.direction = kDirections[byte_at(data, size, 3) % std::size(kDirections)];
  const int threshold = byte_at(data, size, 4);
  p.threshold = threshold < kFirstSpecialThresholdByte
                    ? threshold * kThresholdStep
                    : kSpecialThresholds[threshold - kFirstSpecialThresholdByte];
  const uint8_t flags = byte_at(data, size, 5);
  p.smooth = (flags & 1) != 0;
  input.requests.plotVectors = (flags & 2) != 0;
  input.requests.countSearch = (flags & 4) != 0;
  return input;
}

// Compares bits, not values, because NaN is unequal to itself under == and would never be found.
// The first match wins, and -1 means the value is not in the table.
template <typename T, size_t N>
int index_in(const T (&table)[N], T value) {
  for (size_t i = 0; i < N; ++i)
    if (std::memcmp(&table[i], &value, sizeof value) == 0) return static_cast<int>(i);
  return -1;
}

// An accepted size is stored as its exponent, the smallest byte that reads back to it: 16 becomes
// 4.
uint8_t block_byte(int blockSize) {
  for (int exponent = 0; exponent < kBlockExponents; ++exponent)
    if (blockSize == 1 << exponent) return static_cast<uint8_t>(exponent);
  return static_cast<uint8_t>(kFirstRefusedBlockByte + index_in(kRefusedBlockSizes, blockSize));
}

// The table is searched first, since NaN and infinity cannot be rounded to a byte. Other
// thresholds must be multiples of 0.25 to survive the trip: 12.75 becomes 51.
uint8_t threshold_byte(float threshold) {
  const int special = index_in(kSpecialThresholds, threshold);
  if (special >= 0) return static_cast<uint8_t>(kFirstSpecialThresholdByte + special);
  return static_cast<uint8_t>(std::lround(threshold / kThresholdStep));
}

void put_uint16(std::vector<uint8_t>& bytes, int value) {
  bytes.push_back(static_cast<uint8_t>(value & 0xff));
  bytes.push_back(static_cast<uint8_t>((value >> 8) & 0xff));
}

std::vector<uint8_t> run_header(const RunInput& run) {
  const RunParameters& p = run.parameters;
  std::vector<uint8_t> bytes;
  bytes.push_back(block_byte(p.blockSize));
  put_uint16(bytes, p.searchRange >= 0 && p.searchRange <= kMaxSearchRange
                        ? p.searchRange
                        : kMaxSearchRange + 1 + index_in(kRefusedRanges, p.searchRange));
  // Directions repeat in the table, so 1 and 2 are written as their first positions, 0 and 1.
  bytes.push_back(static_cast<uint8_t>(index_in(kDirections, p.direction)));
  bytes.push_back(threshold_byte(p.threshold));
  bytes.push_back(static_cast<uint8_t>((p.smooth ? 1 : 0) | (run.requests.plotVectors ? 2 : 0) |
                                       (run.requests.countSearch ? 4 : 0)));
  return bytes;
}

std::vector<uint8_t> with_content(std::vector<uint8_t> header, const std::string& content) {
  header.insert(header.end(), content.begin(), content.end());
  return header;
}

}  // namespace

DecodeInput read_decode_input(const uint8_t* data, size_t size) {
  DecodeInput input;
  input.run = read_run_input(data, size);
  const uint8_t shift = byte_at(data, size, kRunHeaderSize);
  input.shiftX = (shift & 15) - 8;
  input.shiftY = (shift >> 4) - 8;
  // The header size is capped at the input's size, so the pointer stays within the buffer and a
  // short input gives an empty file. The bytes are not copied: the buffer must outlive the result.
  input.file = data + std::min(size, kDecodeHeaderSize);
  input.fileSize = size - std::min(size, kDecodeHeaderSize);
  return input;
}

ClipInput read_clip_input(const uint8_t* data, size_t size) {
  ClipInput input;
  input.run = read_run_input(data, size);
  input.raw.rawWidth = uint16_at(data, size, kRunHeaderSize);
  input.raw.rawHeight = uint16_at(data, size, kRunHeaderSize + 2);
  input.clip = data + std::min(size, kClipHeaderSize);
  input.clipSize = size - std::min(size, kClipHeaderSize);
  return input;
}

std::vector<uint8_t> write_decode_input(const RunInput& run, int shiftX, int shiftY,
                                        const std::string& file) {
  std::vector<uint8_t> bytes = run_header(run);
  // Adding 8 makes each shift fit four bits: (-8, 7) becomes 0 | 15 << 4 = 240.
  bytes.push_back(static_cast<uint8_t>((shiftX + 8) | (shiftY + 8) << 4));
  return with_content(bytes, file);
}

std::vector<uint8_t> write_clip_input(const RunInput& run, const ClipOptions& raw,
                                      const std::string& clip) {
  std::vector<uint8_t> bytes = run_header(run);
  put_uint16(bytes, raw.rawWidth);
  put_uint16(bytes, raw.rawHeight);
  return with_content(bytes, clip);
}
