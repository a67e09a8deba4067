// Quenby motion estimation engine: the plain-function interface.
//
// Plain functions over one default engine context (quenby::MotionEngine, see
// engine/motion_engine.h, which new code should use directly). A job is
//   setup_engine(W, H, B, R); <matching operations>; release_engine();
// Results come back as references to engine-owned storage that stays valid
// until release_engine(). Fatal errors print a message and exit with status 1.
// Matching and measuring calls on an engine that is not set up do nothing,
// and so does a second release_engine(). The context variables below are the
// default context's own fields.
//
// Conventions: pixel positions are 0-based (x = column, y = row); matrix
// indices are 1-based and in every two-row matrix row 1 holds x, row 2 holds y.
#ifndef QUENBY_ENGINE_ENGINE_H
#define QUENBY_ENGINE_ENGINE_H

#include <cstdint>

#include "engine/engine_types.h"
#include "engine/motion_engine.h"

// The context behind the functions below.
quenby::MotionEngine& default_motion_engine();

// ---------------------------------------------------------------------------
// Float arrays over inclusive index ranges. Allocation failure is fatal.

float* vector(int32_t nl, int32_t nh);
void release_vector(float* v, int32_t nl, int32_t nh);
float** matrix(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch);
void release_matrix(float** m, int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch);
[[noreturn]] void report_array_error(const char* message);

ImagePyramid* allocate_image_pyramid(int32_t width, int32_t height);
using quenby::free_image_pyramid;

// ---------------------------------------------------------------------------
// Engine context: the default engine's fields. Zero/null/false at program start.

extern int32_t& image_width;
extern int32_t& image_height;
extern int32_t& block_size;
extern int32_t& search_range;
extern int32_t& block_count;  // (W * H) / (B * B): columns of the matrices below
extern int32_t& top_level;    // log2(block_size)
extern int32_t*& level_step;  // level_step[k] = 2^k, k = 0..top_level
extern SumPyramid& sum_pyramid_1;
extern SumPyramid& sum_pyramid_2;
extern float**& block_centres;  // 2 x block_count
extern float**& vector_ends;    // 2 x block_count
extern float**& motion_field;   // 2 x block_count: row 1 = dx, row 2 = dy
extern float*& deviation_map;   // W * H working values of the estimator
extern ImagePyramid*& image_pyramid_1;
extern ImagePyramid*& image_pyramid_2;
extern bool& engine_initialized;

// Refuses, with a message and exit status 1, a block size that is not a power
// of two or above 2048, and a negative search range.
void setup_engine(int32_t width, int32_t height, int32_t block_size, int32_t search_range);
void release_engine();
bool is_engine_initialized();
// The allocating half of setup_engine, kept for the document's callers: with
// the parameters already in the context, (re)allocates the job.
void initialize();
void free_sum_pyramids();

// Threads of full-frame estimation, fixed at setup_engine. 0 (the default)
// follows QUENBY_THREADS when it holds a positive number, otherwise the
// processors this process may run on. The field never depends on the count.
void set_search_threads(int32_t count);
int32_t search_threads();

// The kernels the default engine's search uses from now on (tests compare
// whole searches with each set).
void use_search_kernels(const quenby::SearchKernels& kernels);

// ---------------------------------------------------------------------------
// Block sum pyramid and BSP search

void build_sum_pyramid(const unsigned char* image, SumPyramid pyramid);

// Best match of the reference block at (row, column) inside the candidate
// image, window +/- search_range around the block's own position (or around
// (centre_row, centre_column)), clamped to the image. Equal to an exhaustive
// SAD search that starts from the co-located block and takes a candidate
// only when it is strictly better, in raster order.
void bsp_search(int32_t row, int32_t column, int32_t& found_row, int32_t& found_column,
                SumPyramid reference, SumPyramid candidate);
void bsp_search_around(int32_t row, int32_t column, int32_t centre_row, int32_t centre_column,
                       int32_t& found_row, int32_t& found_column, SumPyramid reference,
                       SumPyramid candidate);

// ---------------------------------------------------------------------------
// Matching. direction 1: blocks of image 1 searched in image 2;
//           direction 2: blocks of image 2 searched in image 1.

float** match_single_block(const unsigned char* image1, const unsigned char* image2,
                           int32_t direction, int32_t centre_x, int32_t centre_y);
// Full-frame estimation builds the sum pyramid of the image it searches in
// (image 1 for direction 2); the blocks' own sums come straight from their
// image, whose pyramid it leaves as it was. Build that pyramid before
// searching with bsp_search afterwards.
float** estimate_motion_field(const unsigned char* image1, const unsigned char* image2,
                              int32_t direction, float deviation_threshold);
void compute_deviation_map(const unsigned char* image, float* map);
using quenby::sample_variance;
void compute_local_deviation(const unsigned char* image, float* out);
void smooth_motion_field(float** field);

// ---------------------------------------------------------------------------
// Image pyramid and hierarchical matching

using quenby::build_detail_pyramid;
using quenby::build_reduced_pyramid;
using quenby::difference_plane;
using quenby::expand_plane;
using quenby::reduce_plane;
using quenby::reduction_weight;
float** match_hierarchical(const unsigned char* image1, const unsigned char* image2,
                           int32_t direction, int32_t centre_x, int32_t centre_y,
                           int32_t levels);

// ---------------------------------------------------------------------------
// Motion field geometry and plotting

using quenby::draw_line;
float** compute_block_centres();
float** compute_vector_ends(float** field);
void plot_motion_field(float** field, unsigned char* plane, bool clear);

#endif  // QUENBY_ENGINE_ENGINE_H
