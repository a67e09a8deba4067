/*
 * Checks decoded pictures and full-frame engine runs against rules worked out again here from the
 * inputs. check_frame_run fills the outputs with a stale byte, runs the engine, then judges the
 * vector fields, the prediction, the PSNR, the plot and the replay count. That order matters: the
 * pixel checks index the images with vectors that check_field has already bounded. admission_for
 * builds the memory rule that check_decoded holds a decoded size to. A broken rule ends in
 * fail_property, which aborts.
 */
#include "support/test_engine.h"
#include "fuzz/pipeline_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "pipeline/memory_rule.h"
#include "pipeline/status_text.h"

namespace {

// Bytes the run must overwrite: a leftover of them shows a byte it missed.
constexpr unsigned char kStaleByte = 0xA5;

std::string size_text(int width, int height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// In messages from check_frame_run the range is the one that ran, after the work budget lowered
// it, and may differ from the range in the input.
std::string describe(const RunParameters& p, int width, int height) {
  return size_text(width, height) + ", block " + std::to_string(p.blockSize) + ", range " +
         std::to_string(p.searchRange) + ", direction " + std::to_string(p.direction) +
         ", threshold " + std::to_string(p.threshold) + (p.smooth ? ", smoothed" : "");
}

std::string describe_vector(const BlockVector& v) {
  return "block (" + std::to_string(v.x) + ", " + std::to_string(v.y) + ") vector (" +
         std::to_string(v.dx) + ", " + std::to_string(v.dy) + ")";
}

bool all_zero(const std::vector<unsigned char>& bytes) {
  for (unsigned char byte : bytes)
    if (byte != 0) return false;
  return true;
}

bool same_size(const RgbFrame& a, const RgbFrame& b) {
  return a.width == b.width && a.height == b.height;
}

// Every block of the grid in raster order, each vector inside its window
// (|dx|, |dy| <= range) and its match inside the image.
void check_field(const std::vector<BlockVector>& field, const RunParameters& p, int width,
                 int height, const char* which) {
  const int block = p.blockSize;
  // Integer division drops the strips that hold no whole block: 16 x 12 with block 8 gives 2
  // columns and 1 row.
  const size_t columns = static_cast<size_t>(width / block);
  const size_t rows = static_cast<size_t>(height / block);
  if (field.size() != columns * rows)
    fail_property(std::string(which) + " has " + std::to_string(field.size()) + " vectors for " +
                  describe(p, width, height));
  for (size_t i = 0; i < field.size(); ++i) {
    // The index alone fixes the expected position: with 6 columns and block 4, entry 7 must sit at
    // x = 7 % 6 * 4 = 4 and y = 7 / 6 * 4 = 4.
    const BlockVector& v = field[i];
    const bool on_grid = v.x == static_cast<int>(i % columns) * block &&
                         v.y == static_cast<int>(i / columns) * block;
    const bool in_window = std::abs(v.dx) <= p.searchRange && std::abs(v.dy) <= p.searchRange;
    // The last valid corner of a match is width - block, inclusive, which puts its final column on
    // the image's edge.
    const bool in_image = v.x + v.dx >= 0 && v.x + v.dx <= width - block && v.y + v.dy >= 0 &&
                          v.y + v.dy <= height - block;
    if (!on_grid || !in_window || !in_image)
      fail_property(std::string(which) + ": " + describe_vector(v) +
                    (!on_grid ? " is off the grid" : !in_window ? " leaves its window"
                                                                : " matches outside the image") +
                    " for " + describe(p, width, height));
  }
}

// Inside the whole blocks, the prediction is the block each vector points at
// and the error the difference plus 128; outside them the co-located pixel,
// or zero bytes when no block was searched.
void check_prediction(const RunImages& images, const RunParameters& p,
                      const std::vector<BlockVector>& field) {
  const int block = p.blockSize;
  const int width = images.width;
  // Direction 1 predicts the first image from the second; any other accepted direction predicts
  // the second from the first.
  const std::vector<unsigned char>& source = p.direction == 1 ? images.rgb2 : images.rgb1;
  const std::vector<unsigned char>& predicted = p.direction == 1 ? images.rgb1 : images.rgb2;
  // One flag per byte, not per pixel, to match the indices of the interleaved RGB buffers.
  std::vector<bool> covered(images.prediction.size(), false);
  for (const BlockVector& v : field)
    for (int j = 0; j < block; ++j) {
      const size_t target = (static_cast<size_t>(v.y + j) * width + v.x) * 3;
      // A negative dx wraps when converted to size_t, but the unsigned sum wraps back, since the
      // match lies inside the image. In a 16-wide image, block (4, 4) with vector (-1, 2) starts
      // at (6 * 16 + 3) * 3 = 297, against a target of 204.
      const size_t from = (static_cast<size_t>(v.y + v.dy + j) * width + v.x + v.dx) * 3;
      for (size_t i = 0; i < static_cast<size_t>(block) * 3; ++i) {
        covered[target + i] = true;
        // The cast keeps the low 8 bits, so a large difference wraps and does not saturate: 200 -
        // 20 + 128 = 308 is stored as 52.
        const unsigned char expected_error =
            static_cast<unsigned char>(predicted[target + i] - source[from + i] + 128);
        if (images.prediction[target + i] != source[from + i] ||
            images.error[target + i] != expected_error)
          fail_property("the prediction of " + describe_vector(v) +
                        " is not the block it points at, for " +
                        describe(p, width, images.height));
      }
    }
  // Without a run nothing is predicted; with one, the strips hold the
  // co-located pixels (zero displacement) and their true error.
  const bool ran = !field.empty();
  // Goes over the bytes no block reached, such as the last 4 rows of a 16 x 12 image with block 8,
  // which the loop above cannot see.
  for (size_t i = 0; i < covered.size(); ++i) {
    if (covered[i]) continue;
    const unsigned char expected_prediction = ran ? source[i] : 0;
    const unsigned char expected_error =
        ran ? static_cast<unsigned char>(predicted[i] - source[i] + 128) : 0;
    if (images.prediction[i] != expected_prediction || images.error[i] != expected_error)
      fail_property(std::string("a byte outside the whole blocks is not ") +
                    (ran ? "predicted with zero displacement" : "cleared") + ", for " +
                    describe(p, width, images.height));
  }
}

void check_psnr(RunImages& images, const RunParameters& p) {
  const PipelineBuffers view = images.View();
  const float psnr = PredictionPsnr(PredictedImage(view, p.direction), view.prediction,
                                    images.width, images.height);
  char text[kPsnrTextSize];
  FormatPsnrText(text, psnr);
  // Here -1 is a marker and not a measurement, so the exact comparison is intended and the text
  // must be the word instead of a number.
  if (psnr == -1.0f) {
    require(std::strcmp(text, "infinite") == 0, "a PSNR of -1 reads \"infinite\"");
    return;
  }
  char* end = nullptr;
  const double read = std::strtod(text, &end);
  // strtod also accepts words such as "inf" and "nan" and stops quietly at trailing characters,
  // hence the separate tests for a finite value, for an empty parse and for the end of the text.
  if (!std::isfinite(psnr) || psnr < 0.0f || end == text || *end != '\0' || !std::isfinite(read))
    fail_property(std::string("the PSNR reads \"") + text + "\" for " +
                  describe(p, images.width, images.height));
}

}  // namespace

// The static initialiser runs once per process, so calling this for every input is cheap. The
// final 1 makes setenv replace a value already in the environment.
void limit_memory_for_fuzzing() {
  static const bool limited = [] {
    return setenv("QUENBY_MEMORY_AVAILABLE", std::to_string(kFuzzMemoryBytes).c_str(), 1) == 0;
  }();
  require(limited, "the memory limit for fuzzing is set");
}

// Refused parameters may carry a block size such as 0 that the memory rule cannot use, so a block
// of 1 stands in and the picture's size can still be judged.
int admission_block(const RunParameters& parameters) {
  return RunParameterProblem(parameters) ? 1 : parameters.blockSize;
}

SizeCheck admission_for(const RunParameters& parameters) {
  // Copied into the lambda by value, so the returned check does not depend on the parameters
  // outliving it.
  const int block = admission_block(parameters);
  return [block](int width, int height) { return RunFitsInMemory(width, height, block); };
}

void check_decoded(MediaFailure failure, const RgbFrame& picture, const RunParameters& parameters,
                   const char* what) {
  // A refusal must come with a readable reason and an empty picture, so that a caller cannot take
  // up a half-decoded one.
  if (failure != MediaFailure::kNone) {
    const char* text = MediaFailureText(failure);
    require(text != nullptr && *text != '\0', "a refusal names its reason");
    if (picture.width != 0 || picture.height != 0 || !picture.pixels.empty())
      fail_property(std::string(what) + " refused (" + text + ") but left a picture of " +
                    size_text(picture.width, picture.height));
    return;
  }
  const size_t expected = RgbByteCount(picture.width, picture.height);
  if (picture.width <= 0 || picture.height <= 0 || picture.pixels.size() != expected)
    fail_property(std::string(what) + " decoded to " + size_text(picture.width, picture.height) +
                  " with " + std::to_string(picture.pixels.size()) + " bytes");
  // Asks the same rule again about the final size, which catches a decoder that skipped the check
  // or grew the picture after it.
  if (!admission_for(parameters)(picture.width, picture.height))
    fail_property(std::string(what) + " decoded to " + size_text(picture.width, picture.height) +
                  ", which the memory rule refuses");
}

void check_frame_run(RgbFrame image1, RgbFrame image2, const RunInput& input) {
  require(same_size(image1, image2), "both pictures of a run have one size");
  RunParameters p = input.parameters;
  // Read before the pixels are moved into the run's images below.
  const int width = image1.width;
  const int height = image1.height;
  const bool refused = RunParameterProblem(p) != nullptr;
  // Lowers the range for accepted parameters alone, so refused ones reach the engine unchanged. At
  // 64 x 64 with block 4, range 20 becomes 7: 4096 * 15 * 15 = 921600 fits the budget of 1048576,
  // while range 8 needs 4096 * 17 * 17 = 1183744.
  if (!refused) p.searchRange = range_within_work_budget(width, height, p.blockSize, p.searchRange);
  const bool runnable = !refused && width >= p.blockSize && height >= p.blockSize;

  RunImages images(width, height, std::move(image1.pixels), std::move(image2.pixels));
  // Without this fill, a run that forgot to clear its outputs could pass on bytes that were zero
  // already.
  std::fill(images.prediction.begin(), images.prediction.end(), kStaleByte);
  std::fill(images.error.begin(), images.error.end(), kStaleByte);
  FrameRun run;
  RunFullFrame(TestEngine(), images.View(), p, input.requests, &run);

  // Covers both refused parameters and an image smaller than one block: the engine is still
  // called, and must leave empty results and cleared buffers.
  if (!runnable) {
    if (!run.field.empty() || !run.searchedField.empty() || !run.vectorPlot.empty())
      fail_property("a run without a job gave results, for " + describe(p, width, height));
    require(all_zero(images.prediction) && all_zero(images.error),
            "a run without a job clears the prediction and the error");
    return;
  }
  check_field(run.searchedField, p, width, height, "the searched field");
  check_field(run.field, p, width, height, "the field");
  // Both fields have passed check_field, so they have equal length and the same block positions;
  // the displacements are all that is left to compare.
  if (!p.smooth) {
    for (size_t i = 0; i < run.field.size(); ++i)
      if (run.field[i].dx != run.searchedField[i].dx || run.field[i].dy != run.searchedField[i].dy)
        fail_property("an unsmoothed field differs from the searched one, for " +
                      describe(p, width, height));
  }
  check_prediction(images, p, run.field);
  check_psnr(images, p);
  if (input.requests.plotVectors)
    require(run.vectorPlot.size() == PlaneByteCount(width, height),
            "the vector plot covers the image");
  // Disagreements are counted for a run that asked for the replay, so the figure is judged just in
  // that case.
  if (input.requests.countSearch && run.stats.disagreements != 0)
    fail_property("the replay of the search disagrees with the engine at " +
                  std::to_string(run.stats.disagreements) + " blocks, for " +
                  describe(p, width, height));
}
