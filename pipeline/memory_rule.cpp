#include "pipeline/memory_rule.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/motion_engine.h"

namespace {

// Bytes per pixel of the pipeline's own images: two RGB images (3 + 3), two
// intensity planes (1 + 1), prediction and error (3 + 3), the decoder's frame
// at up to 16 bits per channel with alpha (8) and the vector plot (1).
const uint64_t kPipelineBytesPerPixel = 3 + 3 + 1 + 1 + 3 + 3 + 8 + 1;

uint64_t Add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t Multiply(uint64_t a, uint64_t b) {
  return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

uint64_t Pixels(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
}

// What the engines allocate for a job, as each counts it: every engine that
// exists may hold a job of this size (a front end's idle engines keep their
// storage for the next run), and at least the run's own one will. An image
// without pixels gets no job.
uint64_t EngineBytes(int width, int height, int blockSize) {
  if (Pixels(width, height) == 0) return 0;
  const uint64_t engines = static_cast<uint64_t>(std::max(1, quenby::MotionEngine::live_count()));
  return Multiply(quenby::MotionEngine::bytes_for(width, height, blockSize, 0, 0), engines);
}

// Gigabytes with one decimal, or megabytes below one gigabyte, where the
// decimal would round the size away.
std::string ByteSizeText(uint64_t bytes) {
  char text[32];
  if (bytes >= 1000000000ULL)
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  else
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

uint64_t MemAvailableBytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kilobytes = 0;
  std::string unit;
  while (meminfo >> key >> kilobytes >> unit)
    if (key == "MemAvailable:") return Multiply(kilobytes, 1024);
  return UINT64_MAX;
}

}  // namespace

namespace {

uint64_t Digits(uint64_t value) {
  uint64_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// The longest row of field.csv: "block,x,y,dx,dy,sad\n".
uint64_t CsvRowBytes(int width, int height, int blockSize, uint64_t blocks) {
  const uint64_t side = static_cast<uint64_t>(blockSize > 0 ? blockSize : 1);
  const uint64_t displacement = 1 + Digits(static_cast<uint64_t>(std::max(width, height)));
  return Digits(blocks) + Digits(static_cast<uint64_t>(width)) +
         Digits(static_cast<uint64_t>(height)) + 2 * displacement + Digits(side * side * 255) + 6;
}

// The pipeline's data per block, which outgrows the images at small
// blocks: the field before and after smoothing (vectors that may hold twice
// their size while they grow), and with extras the SADs, the text of
// field.csv (its stream's buffer, up to twice the text, and the copy
// written) and the exhaustive search's field.
uint64_t PipelineBlockBytes(int width, int height, int blockSize, const RunExtras& extras) {
  const uint64_t blockPixels = static_cast<uint64_t>(blockSize) * static_cast<uint64_t>(blockSize);
  const uint64_t blocks = blockPixels == 0 ? 0 : Pixels(width, height) / blockPixels;
  const uint64_t vectorBytes = 4 * sizeof(int32_t);
  uint64_t perBlock = 2 * 2 * vectorBytes;
  if (extras.exports) perBlock += 2 * sizeof(int64_t) + 3 * CsvRowBytes(width, height, blockSize, blocks);
  if (extras.verify) perBlock += 2 * 2 * sizeof(int32_t);
  return Multiply(perBlock, blocks);
}

// Per pixel, beyond kPipelineBytesPerPixel: the intensity copies the SADs
// and the exhaustive search read, and the RGB copies a PNG is written from.
uint64_t ExtraBytesPerPixel(const RunExtras& extras) {
  uint64_t bytes = 0;
  if (extras.exports) bytes += 2 + 3 + 3;
  if (extras.verify) bytes += 2;
  return bytes;
}

}  // namespace

uint64_t RunMemoryBytes(int width, int height, int blockSize, const RunExtras& extras) {
  const uint64_t perPixel = kPipelineBytesPerPixel + ExtraBytesPerPixel(extras);
  const uint64_t pairBytes = Add(Multiply(perPixel, Pixels(width, height)),
                                 PipelineBlockBytes(width, height, blockSize, extras));
  return Add(EngineBytes(width, height, blockSize),
             extras.writeWhileNextRuns ? Add(pairBytes, pairBytes) : pairBytes);
}

uint64_t AvailableMemoryBytes() {
  if (const char* forced = std::getenv("QUENBY_MEMORY_AVAILABLE")) {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(forced, &end, 10);
    if (end != forced && *end == '\0') return bytes;
  }
  return MemAvailableBytes();
}

bool RunFitsInMemory(int width, int height, int blockSize, const RunExtras& extras) {
  return RunMemoryBytes(width, height, blockSize, extras) <= AvailableMemoryBytes();
}

std::function<bool(int width, int height)> MemoryAdmission::Check() {
  return [this](int width, int height) { return Admits(width, height); };
}

bool MemoryAdmission::Admits(int width, int height) {
  if (RunFitsInMemory(width, height, blockSize_, extras_)) return true;
  refusedWidth_ = width;
  refusedHeight_ = height;
  return false;
}

std::string MemoryAdmission::Explain() const {
  const uint64_t needed = RunMemoryBytes(refusedWidth_, refusedHeight_, blockSize_, extras_);
  // The count saturates: what it stopped at is no size to print.
  const std::string need = needed == UINT64_MAX ? "more bytes than a 64-bit count holds"
                                                : "about " + ByteSizeText(needed);
  return std::to_string(refusedWidth_) + " x " + std::to_string(refusedHeight_) + " needs " +
         need + ", " + ByteSizeText(AvailableMemoryBytes()) + " available";
}

std::string MediaFailureReason(MediaFailure failure, const MemoryAdmission& admission) {
  std::string reason = MediaFailureWithDetail(failure);
  if (failure == MediaFailure::kTooLarge) reason += " (" + admission.Explain() + ")";
  return reason;
}
