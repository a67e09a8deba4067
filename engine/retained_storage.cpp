// Large blocks an engine keeps from one job to the next.
//
// A job's sum pyramids are tens of megabytes that the next job, usually of the
// same image size, needs again. Handing the freed blocks back to the system and
// asking for them anew costs a page fault per page on first touch, more than
// building the pyramids. The blocks are kept here instead; a job writes every
// entry it reads, so nothing of one job's contents reaches the next one's
// results.
#include <algorithm>
#include <cstdlib>

#include "engine/internal.h"

namespace quenby {

RetainedBlocks::~RetainedBlocks() { free_all(); }

void* RetainedBlocks::take(size_t bytes) {
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (blocks_[i].bytes != bytes) continue;
    void* block = blocks_[i].block;
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
    return block;
  }
  return allocate_block(bytes);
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
      std::free(block.block);
  }
  blocks_.swap(kept);
}

void RetainedBlocks::free_all() {
  for (const Block& kept : blocks_) std::free(kept.block);
  blocks_.clear();
}

}  // namespace quenby
