// Large blocks kept from one job to the next.
//
// A job's sum pyramids are tens of megabytes that the next job, usually of the
// same image size, needs again. Handing the freed blocks back to the system and
// asking for them anew costs a page fault per page on first touch, more than
// building the pyramids. The blocks are kept here instead; a job writes every
// entry it reads, so nothing of one job's contents reaches the next one's
// results.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/internal.h"

namespace {

struct RetainedBlock {
  void* block;
  size_t bytes;
};

class RetainedBlocks {
 public:
  ~RetainedBlocks() { free_all(); }

  void* take(size_t bytes) {
    for (size_t i = 0; i < blocks_.size(); ++i) {
      if (blocks_[i].bytes != bytes) continue;
      void* block = blocks_[i].block;
      blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
      return block;
    }
    return nullptr;
  }

  void keep(void* block, size_t bytes) { blocks_.push_back({block, bytes}); }

  void free_other_sizes(std::initializer_list<size_t> sizes) {
    std::vector<RetainedBlock> kept;
    for (const RetainedBlock& block : blocks_) {
      if (std::find(sizes.begin(), sizes.end(), block.bytes) != sizes.end())
        kept.push_back(block);
      else
        std::free(block.block);
    }
    blocks_.swap(kept);
  }

  void free_all() {
    for (const RetainedBlock& kept : blocks_) std::free(kept.block);
    blocks_.clear();
  }

 private:
  std::vector<RetainedBlock> blocks_;
};

RetainedBlocks retained;

}  // namespace

void* take_retained_block(size_t bytes, const char* message) {
  void* block = retained.take(bytes);
  return block != nullptr ? block : allocate_or_exit(bytes, message);
}

void retain_block(void* block, size_t bytes) {
  if (block != nullptr) retained.keep(block, bytes);
}

void discard_retained_blocks_except(std::initializer_list<size_t> sizes) {
  retained.free_other_sizes(sizes);
}

void trim_retained_blocks() { retained.free_all(); }
