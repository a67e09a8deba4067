// The plain-function interface over one default engine context. Failures
// print the engine's message and end the process with status 1, as the
// engine's first users expect; nothing else in the engine ends the process.
#include <cstdio>
#include <cstdlib>

#include "engine/engine.h"
#include "engine/internal.h"

namespace {

// Made on first use, so that the context variables below can refer to it
// from static initialisation on.
quenby::MotionEngine& the_default_engine() {
  // Constructed on the first call and shared by every later one, so each reference bound below and
  // each wrapper works on the same object. It lives until static objects are destroyed at program
  // exit.
  static quenby::MotionEngine engine;
  return engine;
}

// The message goes through "%s", so a percent sign in it prints literally. Output goes to stdout,
// whereas report_array_error() writes to stderr.
[[noreturn]] void exit_with(const quenby::EngineStatus& status) {
  std::printf("%s", status.message);
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace

quenby::MotionEngine& default_motion_engine() { return the_default_engine(); }

// These are references to the fields, not copies. When the engine stores a new pointer in a field,
// motion_field and the other pointer names show it at once, but a pointer value the caller saved
// earlier does not follow.
int32_t& image_width = the_default_engine().image_width;
int32_t& image_height = the_default_engine().image_height;
int32_t& block_size = the_default_engine().block_size;
int32_t& search_range = the_default_engine().search_range;
int32_t& block_count = the_default_engine().block_count;
int32_t& top_level = the_default_engine().top_level;
int32_t*& level_step = the_default_engine().level_step;
SumPyramid& sum_pyramid_1 = the_default_engine().sum_pyramid_1;
SumPyramid& sum_pyramid_2 = the_default_engine().sum_pyramid_2;
float**& block_centres = the_default_engine().block_centres;
float**& vector_ends = the_default_engine().vector_ends;
float**& motion_field = the_default_engine().motion_field;
float*& deviation_map = the_default_engine().deviation_map;
ImagePyramid*& image_pyramid_1 = the_default_engine().image_pyramid_1;
ImagePyramid*& image_pyramid_2 = the_default_engine().image_pyramid_2;
bool& engine_initialized = the_default_engine().engine_initialized;

// Declared [[noreturn]] in the header, which lets matrix() end without a return value. Callers
// here pass text without a newline, so the closing line follows on the same output line.
void report_array_error(const char* message) {
  std::fprintf(stderr, "Numerical Recipes run-time error...\n");
  std::fprintf(stderr, "%s", message);
  std::fprintf(stderr, "...now exiting to system...\n");
  std::exit(1);
}

float* vector(int32_t nl, int32_t nh) {
  float* v = quenby::allocate_vector(nl, nh);
  if (v == nullptr) report_array_error("allocation failure in vector()");
  return v;
}

void release_vector(float* v, int32_t nl, int32_t nh) { quenby::free_vector(v, nl, nh); }

float** matrix(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch) {
  float** m = quenby::allocate_matrix(nrl, nrh, ncl, nch);
  if (m != nullptr) return m;
  // The row table is small beside the data block: only a row count past
  // what any memory holds makes it the block that failed.
  const int64_t rows = static_cast<int64_t>(nrh) - nrl + 2;
  // The rows > 0 test comes first because a negative count would turn into a huge unsigned value.
  // With 4-byte pointers and a 32-bit size_t the limit is 2^30 - 1 entries; with 8-byte ones it is
  // about 2^61, beyond the 2^32 + 1 that int32_t bounds can reach, so the second message is
  // chosen.
  const bool row_table_failed =
      rows > 0 && static_cast<uint64_t>(rows) > SIZE_MAX / sizeof(float*);
  report_array_error(row_table_failed ? "allocation failure 1 in matrix()"
                                      : "allocation failure 2 in matrix()");
}

void release_matrix(float** m, int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch) {
  quenby::free_matrix(m, nrl, nrh, ncl, nch);
}

// The quenby:: qualifier on the call inside matters: without it this function would call itself.
ImagePyramid* allocate_image_pyramid(int32_t width, int32_t height) {
  ImagePyramid* pyramid = quenby::allocate_image_pyramid(width, height);
  if (pyramid == nullptr) exit_with({quenby::EngineError::out_of_memory,
                                     "allocate_image_pyramid(): malloc error.\n"});
  return pyramid;
}

// Returns only when setup succeeded, so callers need no check of their own.
void setup_engine(int32_t width, int32_t height, int32_t block, int32_t range) {
  const quenby::EngineStatus status = the_default_engine().setup(width, height, block, range);
  if (!status) exit_with(status);
}

void release_engine() { the_default_engine().release(); }

bool is_engine_initialized() { return the_default_engine().is_set_up(); }

// The four parameters are read from the context and passed by value, so setup works from copies
// even if it resets those fields. Write them through image_width and its companions first.
void initialize() {
  quenby::MotionEngine& engine = the_default_engine();
  setup_engine(engine.image_width, engine.image_height, engine.block_size, engine.search_range);
}

// Releases the whole job exactly as release_engine() does, so matrices returned earlier become
// invalid too.
void free_sum_pyramids() { the_default_engine().release(); }

void set_search_threads(int32_t count) { the_default_engine().set_threads(count); }

int32_t search_threads() { return the_default_engine().threads(); }

void use_search_kernels(const quenby::SearchKernels& kernels) {
  the_default_engine().use_kernels(&kernels);
}

void build_sum_pyramid(const unsigned char* image, SumPyramid pyramid) {
  the_default_engine().build_sum_pyramid(image, pyramid);
}

void bsp_search(int32_t row, int32_t column, int32_t& found_row, int32_t& found_column,
                SumPyramid reference, SumPyramid candidate) {
  the_default_engine().bsp_search(row, column, found_row, found_column, reference, candidate);
}

// Rows come before columns here, while match_single_block() takes x, the column, first.
void bsp_search_around(int32_t row, int32_t column, int32_t centre_row, int32_t centre_column,
                       int32_t& found_row, int32_t& found_column, SumPyramid reference,
                       SumPyramid candidate) {
  the_default_engine().bsp_search_around(row, column, centre_row, centre_column, found_row,
                                         found_column, reference, candidate);
}

float** match_single_block(const unsigned char* image1, const unsigned char* image2,
                           int32_t direction, int32_t centre_x, int32_t centre_y) {
  return the_default_engine().match_single_block(image1, image2, direction, centre_x, centre_y);
}

// Column k + 1 of the result belongs to block k, counted along each row of blocks. With fractional
// search, steps are divided by the precision: 3 quarter-pixel steps become 0.75.
float** estimate_motion_field(const unsigned char* image1, const unsigned char* image2,
                              int32_t direction, float deviation_threshold) {
  return the_default_engine().estimate_motion_field(image1, image2, direction,
                                                    deviation_threshold);
}

void compute_deviation_map(const unsigned char* image, float* map) {
  the_default_engine().compute_deviation_map(image, map);
}

void compute_local_deviation(const unsigned char* image, float* out) {
  the_default_engine().compute_local_deviation(image, out);
}

// Any failure is reported as matrix()'s data block failure, on stderr; the status's own message is
// not printed.
void smooth_motion_field(float** field) {
  const quenby::EngineStatus status = the_default_engine().smooth_motion_field(field);
  if (!status) report_array_error("allocation failure 2 in matrix()");
}

float** match_hierarchical(const unsigned char* image1, const unsigned char* image2,
                           int32_t direction, int32_t centre_x, int32_t centre_y,
                           int32_t levels) {
  return the_default_engine().match_hierarchical(image1, image2, direction, centre_x, centre_y,
                                                 levels);
}

float** compute_block_centres() { return the_default_engine().compute_block_centres(); }

// The returned matrix belongs to the engine, so do not pass it to release_matrix().
float** compute_vector_ends(float** field) {
  return the_default_engine().compute_vector_ends(field);
}

void plot_motion_field(float** field, unsigned char* plane, bool clear) {
  the_default_engine().plot_motion_field(field, plane, clear);
}
