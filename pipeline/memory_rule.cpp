#include "pipeline/memory_rule.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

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

// A clip's kept frames and its decoders' pictures (3 bytes per 2 pixels).
uint64_t ClipKeptBytes(int width, int height, const RunExtras& extras) {
  const uint64_t decoderPictures =
      static_cast<uint64_t>(std::max(0, extras.openDecoders)) * RunExtras::kDecoderPictures;
  return Add(static_cast<uint64_t>(std::max<int64_t>(0, extras.keptBytes)),
             Multiply(decoderPictures, Multiply(Pixels(width, height), 3) / 2));
}

}  // namespace

void KeepLargeBuffersMapped() { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); }

uint64_t RunMemoryBytes(int width, int height, int blockSize, const RunExtras& extras) {
  const uint64_t perPixel = kPipelineBytesPerPixel + ExtraBytesPerPixel(extras);
  const uint64_t pairBytes = Add(Multiply(perPixel, Pixels(width, height)),
                                 PipelineBlockBytes(width, height, blockSize, extras));
  return Add(Add(EngineBytes(width, height, blockSize),
                 extras.writeWhileNextRuns ? Add(pairBytes, pairBytes) : pairBytes),
             ClipKeptBytes(width, height, extras));
}

namespace {

// A whole number of bytes in a cgroup file; false for "max" or anything
// else that is no count.
bool ReadByteCount(const std::string& path, uint64_t& bytes) {
  std::ifstream file(path);
  std::string text;
  if (!(file >> text) || text.find_first_not_of("0123456789") != std::string::npos) return false;
  char* end = nullptr;
  bytes = std::strtoull(text.c_str(), &end, 10);
  return end != text.c_str() && *end == '\0';
}

// The file cache a cgroup's usage includes and the kernel drops before it
// refuses memory, as MemAvailable counts it: the file pages of memory.stat
// (the hierarchy's totals under v1 where they are given).
uint64_t CgroupReclaimableBytes(const std::string& folder) {
  std::ifstream stat(folder + "/memory.stat");
  uint64_t own = 0, total = 0;
  bool hasTotal = false;
  std::string key;
  for (uint64_t value = 0; stat >> key >> value;) {
    if (key == "active_file" || key == "inactive_file") own = Add(own, value);
    if (key == "total_active_file" || key == "total_inactive_file") {
      total = Add(total, value);
      hasTotal = true;
    }
  }
  return hasTotal ? total : own;
}

// What one cgroup folder still allows, v2 or v1; UINT64_MAX without a limit.
// Its usage counts the file cache too, which a build or a copy fills up to
// the limit; only what cannot be reclaimed is taken off.
uint64_t CgroupFolderAvailable(const std::string& folder) {
  static const char* const kFiles[][2] = {{"memory.max", "memory.current"},
                                          {"memory.limit_in_bytes", "memory.usage_in_bytes"}};
  for (const auto& names : kFiles) {
    uint64_t limit = 0, usage = 0;
    if (!ReadByteCount(folder + "/" + names[0], limit)) continue;
    if (!ReadByteCount(folder + "/" + names[1], usage)) usage = 0;
    const uint64_t reclaimable = std::min(usage, CgroupReclaimableBytes(folder));
    const uint64_t held = usage - reclaimable;
    return limit > held ? limit - held : 0;
  }
  return UINT64_MAX;
}

// The folders of this process's memory cgroup and those above it, from
// /proc/self/cgroup: the v2 line "0::/path", or a v1 line naming the
// memory controller.
std::vector<std::string> CgroupFolders() {
  std::ifstream lines("/proc/self/cgroup");
  std::vector<std::string> folders;
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string root;
    if (controllers.empty())
      // A hybrid system mounts the v2 hierarchy beside the v1 ones.
      root = ::access("/sys/fs/cgroup/unified/cgroup.controllers", F_OK) == 0
                 ? "/sys/fs/cgroup/unified"
                 : "/sys/fs/cgroup";
    else if (("," + controllers + ",").find(",memory,") != std::string::npos)
      root = "/sys/fs/cgroup/memory";
    else
      continue;
    for (std::string path = line.substr(second + 1);; path = path.substr(0, path.rfind('/'))) {
      folders.push_back(root + path);
      if (path.empty() || path == "/") break;
    }
  }
  return folders;
}

// Bytes this process has mapped: VmSize of /proc/self/status.
uint64_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    if (key == "VmSize:") {
      uint64_t kilobytes = 0;
      return status >> kilobytes ? Multiply(kilobytes, 1024) : 0;
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

}  // namespace

uint64_t CgroupAvailableBytes() {
  if (const char* forced = std::getenv("QUENBY_CGROUP_DIR")) return CgroupFolderAvailable(forced);
  uint64_t available = UINT64_MAX;
  for (const std::string& folder : CgroupFolders())
    available = std::min(available, CgroupFolderAvailable(folder));
  return available;
}

uint64_t AddressSpaceAvailableBytes() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  const uint64_t mapped = MappedBytes();
  return limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
}

uint64_t AvailableMemoryBytes() {
  if (const char* forced = std::getenv("QUENBY_MEMORY_AVAILABLE")) {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(forced, &end, 10);
    if (end != forced && *end == '\0') return bytes;
  }
  return std::min({MemAvailableBytes(), CgroupAvailableBytes(), AddressSpaceAvailableBytes()});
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
