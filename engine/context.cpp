// The engine context: one job's parameters and all of its working storage.
#include <cstdio>
#include <cstdlib>

#include "engine/engine.h"
#include "engine/internal.h"

int32_t image_width = 0;
int32_t image_height = 0;
int32_t block_size = 0;
int32_t search_range = 0;
int32_t block_count = 0;
int32_t top_level = 0;
int32_t* level_step = nullptr;
SumPyramid sum_pyramid_1 = nullptr;
SumPyramid sum_pyramid_2 = nullptr;
float** block_centres = nullptr;
float** vector_ends = nullptr;
float** motion_field = nullptr;
float* deviation_map = nullptr;
ImagePyramid* image_pyramid_1 = nullptr;
ImagePyramid* image_pyramid_2 = nullptr;
bool engine_initialized = false;

int32_t* reference_cache = nullptr;

namespace {

const char* const kInitializeError = "initialize(): malloc error.\n";
const char* const kSetupError = "setup_engine(): malloc error.\n";

// (W * H) / (B * B) in 64 bits, so that neither product can overflow; 0 for
// sizes that hold no pixel or a block size that cannot be valid.
int32_t count_blocks(int32_t width, int32_t height, int32_t block) {
  const size_t pixels = plane_size(width, height);
  if (pixels == 0 || block <= 0) return 0;
  const size_t block_pixels = static_cast<size_t>(block) * static_cast<size_t>(block);
  const size_t blocks = pixels / block_pixels;
  return blocks > INT32_MAX ? INT32_MAX : static_cast<int32_t>(blocks);
}

int32_t** allocate_sum_level(size_t rows, size_t columns) {
  // Slot 0 always exists: it is how the level's data block is found again.
  const size_t slots = rows > 0 ? rows : 1;
  int32_t** row_table =
      static_cast<int32_t**>(allocate_or_exit(slots * sizeof(int32_t*), kInitializeError));
  // One block per level keeps a level's rows evenly spaced for the search.
  int32_t* data = static_cast<int32_t*>(allocate_or_exit(
      saturating_product(saturating_product(rows, columns), sizeof(int32_t)), kInitializeError));
  row_table[0] = data;
  for (size_t y = 1; y < rows; ++y) row_table[y] = data + y * columns;
  return row_table;
}

void free_sum_level(int32_t** row_table) {
  if (row_table == nullptr) return;
  std::free(row_table[0]);
  std::free(row_table);
}

}  // namespace

size_t reference_cache_size(int32_t block) {
  // Level k holds (block / 2^k)^2 sums; all levels together stay below 4/3 block^2.
  size_t total = 0;
  for (size_t side = static_cast<size_t>(block); side >= 1; side /= 2) total += side * side;
  return total;
}

void setup_engine(int32_t width, int32_t height, int32_t block, int32_t range) {
  image_width = width;
  image_height = height;
  block_size = block;
  search_range = range;
  block_count = count_blocks(width, height, block);

  block_centres = matrix(1, 2, 1, block_count);
  vector_ends = matrix(1, 2, 1, block_count);
  motion_field = matrix(1, 2, 1, block_count);

  deviation_map = static_cast<float*>(
      allocate_or_exit(saturating_product(plane_size(width, height), sizeof(float)), kSetupError));

  image_pyramid_1 = allocate_image_pyramid(width, height);
  image_pyramid_2 = allocate_image_pyramid(width, height);

  initialize();
  engine_initialized = true;
}

void initialize() {
  top_level = 0;
  int64_t p = 1;
  while (p < block_size) {
    p *= 2;
    ++top_level;
  }
  if (p != block_size) {
    std::printf("This program can only deal with 2^n block size.\n");
    std::exit(1);
  }

  const size_t levels = static_cast<size_t>(top_level) + 1;
  level_step = static_cast<int32_t*>(allocate_or_exit(levels * sizeof(int32_t), kInitializeError));
  sum_pyramid_1 =
      static_cast<SumPyramid>(allocate_or_exit(levels * sizeof(int32_t**), kInitializeError));
  sum_pyramid_2 =
      static_cast<SumPyramid>(allocate_or_exit(levels * sizeof(int32_t**), kInitializeError));

  const size_t rows = image_height > 0 ? static_cast<size_t>(image_height) : 0;
  const size_t columns = image_width > 0 ? static_cast<size_t>(image_width) : 0;
  for (size_t k = 0; k < levels; ++k) {
    sum_pyramid_1[k] = allocate_sum_level(rows, columns);
    sum_pyramid_2[k] = allocate_sum_level(rows, columns);
  }

  reference_cache = static_cast<int32_t*>(allocate_or_exit(
      saturating_product(reference_cache_size(block_size), sizeof(int32_t)), kInitializeError));

  level_step[0] = 1;
  for (int32_t k = 1; k <= top_level; ++k) level_step[k] = 2 * level_step[k - 1];
}

void free_sum_pyramids() {
  std::free(level_step);
  level_step = nullptr;
  for (int32_t k = 0; k <= top_level; ++k) {
    free_sum_level(sum_pyramid_1[k]);
    free_sum_level(sum_pyramid_2[k]);
  }
  std::free(sum_pyramid_1);
  std::free(sum_pyramid_2);
  sum_pyramid_1 = nullptr;
  sum_pyramid_2 = nullptr;
  std::free(reference_cache);
  reference_cache = nullptr;
}

void release_engine() {
  release_matrix(block_centres, 1, 2, 1, block_count);
  release_matrix(vector_ends, 1, 2, 1, block_count);
  release_matrix(motion_field, 1, 2, 1, block_count);
  block_centres = vector_ends = motion_field = nullptr;

  std::free(deviation_map);
  deviation_map = nullptr;

  free_image_pyramid(image_pyramid_1);
  free_image_pyramid(image_pyramid_2);
  image_pyramid_1 = image_pyramid_2 = nullptr;

  free_sum_pyramids();
  engine_initialized = false;
}

bool is_engine_initialized() { return engine_initialized; }
