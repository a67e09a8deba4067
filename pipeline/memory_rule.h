// Whether a run fits in the memory the machine has to spare, decided from
// the image size alone, so an image can be refused before its pixels are
// decoded (a 138-byte PNG may declare 20000 x 20000 pixels).
#ifndef QUENBY_PIPELINE_MEMORY_RULE_H
#define QUENBY_PIPELINE_MEMORY_RULE_H

#include <cstdint>
#include <functional>
#include <string>

#include "media/media.h"

// What a run does beyond the viewer's full-frame run, each holding more.
struct RunExtras {
  bool exports = false;  // writes the result files (SADs, field.csv, PNG copies)
  bool verify = false;   // compares with the exhaustive search (its field, image copies)
  // A sequence writes a pair's files while the next pair runs: the pair
  // being written keeps its images and per-block data.
  bool writeWhileNextRuns = false;
  // A clip stepped through keeps frames beside the run: `keptBytes` of
  // them at most, and `openDecoders` decoders each holding up to
  // kDecoderPictures 4:2:0 pictures of the frame size.
  int64_t keptBytes = 0;
  int openDecoders = 0;
  static constexpr int kDecoderPictures = 10;
};

// Bytes a full-frame run on width x height images with this block size holds
// at its peak: the engine's job (EngineBytes in memory_rule.cpp: two sum
// pyramids of log2(B) + 1 int32 planes, three 2 x block-count float
// matrices, the float deviation map, two image pyramids), the pipeline's
// images (decoded frames, RGB, intensity, prediction, error and work
// images) and its per-block data (the field before and after smoothing and,
// with `extras`, the SADs, the field.csv text and the exhaustive field),
// and what a clip keeps beside it.
// Saturates instead of overflowing.
uint64_t RunMemoryBytes(int width, int height, int blockSize, const RunExtras& extras = RunExtras());

// Bytes the machine can spare now: the environment variable
// QUENBY_MEMORY_AVAILABLE (a byte count, for tests) when it is set, else
// the least of MemAvailable of /proc/meminfo, what the memory cgroups of
// this process still allow and what its address-space limit leaves;
// UINT64_MAX when none can be read.
uint64_t AvailableMemoryBytes();

// What the memory cgroups this process runs in still allow: the least, over
// its cgroup and those above it, of the limit less the usage (v2
// memory.max and memory.current, v1 memory.limit_in_bytes and
// memory.usage_in_bytes); UINT64_MAX when none sets a limit. The
// environment variable QUENBY_CGROUP_DIR names the one cgroup folder to
// read instead, for tests.
uint64_t CgroupAvailableBytes();

// The address space the limit (RLIMIT_AS, ulimit -v) leaves beyond what the
// process has mapped; UINT64_MAX without a limit.
uint64_t AddressSpaceAvailableBytes();

// Frees of buffers of a megabyte or more give their memory back to the
// system at once. Otherwise glibc raises its threshold for mapping a buffer
// of its own after the first such free, serves later pictures from the
// heap, and a long session of steps through a clip leaves that fragmented.
// For programs to call at start; a library leaves the allocator alone.
void KeepLargeBuffersMapped();

// The one rule both front ends apply before decoding an image of this size.
bool RunFitsInMemory(int width, int height, int blockSize, const RunExtras& extras = RunExtras());

// The rule as a decoder's size check, which remembers the size it refused
// last so that the refusal can say what the run would have needed.
class MemoryAdmission {
 public:
  explicit MemoryAdmission(int blockSize, const RunExtras& extras = RunExtras())
      : blockSize_(blockSize), extras_(extras) {}
  // Runs to come use this block size; the check reads it when asked.
  void SetBlockSize(int blockSize) { blockSize_ = blockSize; }
  // A SizeCheck (pipeline/media.h) bound to this object, which must outlive it.
  std::function<bool(int width, int height)> Check();
  // True, or false after remembering width x height as refused.
  bool Admits(int width, int height);
  // "20000 x 20000 needs about 41.6 GB, 2.0 GB available", for the size
  // refused last.
  std::string Explain() const;

 private:
  int blockSize_;
  RunExtras extras_;
  int refusedWidth_ = 0;
  int refusedHeight_ = 0;
};

// MediaFailureWithDetail(failure), and for kTooLarge in parentheses what the
// size refused last would have needed.
std::string MediaFailureReason(MediaFailure failure, const MemoryAdmission& admission);

#endif  // QUENBY_PIPELINE_MEMORY_RULE_H
