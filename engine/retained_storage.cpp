// Large blocks an engine keeps from one job to the next.
//
// A job's sum pyramids are tens of megabytes that the next job, usually of the
// same image size, needs again. Handing the freed blocks back to the system and
// asking for them anew costs a page fault per page on first touch, more than
// building the pyramids. The blocks are kept here instead; a job writes every
// entry it reads, so nothing of one job's contents reaches the next one's
// results.
//
// A process's first job still faults its blocks in. Large blocks are
// therefore mapped on their own, aligned to huge pages and advised to use
// them, so that one fault fills 2 MB instead of 4 KB: on a virtual machine a
// fault can cost tens of microseconds, which made a first 1080p job ten times
// slower than the next. Builds that check memory accesses keep the
// allocator's blocks, whose bounds the checker knows.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "engine/internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUENBY_CHECKED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define QUENBY_CHECKED_HEAP 1
#endif
#endif

namespace quenby {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

bool mapped_on_its_own(size_t bytes) {
#if defined(QUENBY_CHECKED_HEAP) || !defined(MADV_HUGEPAGE)
  (void)bytes;
  return false;
#else
  // From three quarters of a huge page on: a 1080p image's copy falls just
  // short of 2 MB, and alone faulted in 500 small pages in a first job.
  return bytes >= kHugePage / 4 * 3 && bytes <= SIZE_MAX - 2 * kHugePage;
#endif
}

// A mapping of `bytes` (whole huge pages) that starts on a huge-page
// boundary: a larger one with its unaligned ends given back.
void* map_huge_page_aligned(size_t bytes) {
  const size_t mapped = bytes + kHugePage;
  void* start = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(start);
  const uintptr_t aligned = (first + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > first) munmap(start, aligned - first);
  const uintptr_t end = first + mapped;
  if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
  void* block = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  madvise(block, bytes, MADV_HUGEPAGE);  // advice only: small pages still work
#endif
  return block;
}

void* allocate_retained(size_t bytes) {
  if (!mapped_on_its_own(bytes)) return allocate_block(bytes);
  return map_huge_page_aligned(retained_block_bytes(bytes));
}

void free_retained(void* block, size_t bytes) {
  if (mapped_on_its_own(bytes))
    munmap(block, retained_block_bytes(bytes));
  else
    std::free(block);
}

}  // namespace

size_t retained_block_bytes(size_t bytes) {
  if (!mapped_on_its_own(bytes)) return bytes;
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

RetainedBlocks::~RetainedBlocks() { free_all(); }

void* RetainedBlocks::take(size_t bytes) {
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (blocks_[i].bytes != bytes) continue;
    void* block = blocks_[i].block;
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
    return block;
  }
  return allocate_retained(bytes);
}

void RetainedBlocks::keep(void* block, size_t bytes) {
  if (block != nullptr) blocks_.push_back({block, bytes});
}

void RetainedBlocks::free_other_sizes(std::initializer_list<size_t> sizes) {
  std::vector<Block> kept;
  for (const Block& block : blocks_) {
    if (std::find(sizes.begin(), sizes.end(), block.bytes) != sizes.end())
      kept.push_back(block);
    else
      free_retained(block.block, block.bytes);
  }
  blocks_.swap(kept);
}

void RetainedBlocks::free_all() {
  for (const Block& kept : blocks_) free_retained(kept.block, kept.bytes);
  blocks_.clear();
}

}  // namespace quenby
