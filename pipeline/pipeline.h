// The processing run without any window: packed RGB images in, intensity
// planes, one engine job, prediction and error images and the PSNR out.
// The viewer's canvas and quenby-batch both drive it.
#ifndef QUENBY_PIPELINE_PIPELINE_H
#define QUENBY_PIPELINE_PIPELINE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/motion_engine.h"
#include "methods/methods.h"
#include "pipeline/search_stats.h"


// Byte counts in size_t so that width * height * 3 cannot overflow an int.
size_t PlaneByteCount(int width, int height);
size_t RgbByteCount(int width, int height);


// Every buffer of one run, all of width x height pixels and owned by the
// caller. The RGB images are read; the other four are written.
struct PipelineBuffers {
  int width = 0;
  int height = 0;
  const unsigned char* rgb1 = nullptr;  // packed RGB, image 1
  const unsigned char* rgb2 = nullptr;  // packed RGB, image 2
  unsigned char* grey1 = nullptr;       // intensity plane of image 1
  unsigned char* grey2 = nullptr;       // intensity plane of image 2
  unsigned char* prediction = nullptr;  // packed RGB prediction of the predicted image
  unsigned char* error = nullptr;       // packed RGB, predicted image - prediction + 128
};

// The same buffers, owned: the two RGB images as given, the other four sized
// for them.
struct RunImages {
  RunImages(int width, int height, std::vector<unsigned char> rgb1,
            std::vector<unsigned char> rgb2);
  PipelineBuffers View();

  int width;
  int height;
  std::vector<unsigned char> rgb1, rgb2, grey1, grey2, prediction, error;
};

// The parameters of one run; the viewer sets only the block size and range.
struct RunParameters {
  int blockSize = 8;
  int searchRange = 8;
  // 2: image 2 is cut into blocks, searched in image 1 and predicted from it
  // (the viewer's way); 1: the roles of the two images swap.
  int direction = 2;
  // Low-texture threshold: blocks of image 1 whose rescaled deviation is
  // below it keep the vector (0, 0) unsearched. 0 searches every block.
  float threshold = 0.0f;
  // Vector-median smoothing of the field before the prediction is built.
  bool smooth = false;
  // The search: the engine's exact one, or a heuristic (no threshold).
  SearchMethod method = SearchMethod::kExact;
  // Half or quarter: the exact search is exact over every fractional
  // position; a heuristic's whole-pixel vectors are refined the codec's way.
  // Vectors (BlockVector) then count in steps of 1/2 or 1/4 pixel.
  quenby::Precision precision = quenby::Precision::full;
  // What a match costs; every BlockVector::sad holds this cost.
  quenby::Cost cost = quenby::Cost::sad;
  // At half or quarter precision, the exact search finds the whole-pixel
  // best and the codec's refinement takes it to fractions (as heuristics
  // always do), instead of the exact fractional search.
  bool refine = false;
};

// "full", "half", "quarter" into the precision; false for any other text.
bool ParsePrecision(const std::string& text, quenby::Precision& precision);
// "sad", "ssd", "satd" into the cost; false for any other text.
bool ParseCost(const std::string& text, quenby::Cost& cost);

// Steps per pixel of the run's vectors: 1, 2 or 4.
int StepsPerPixel(const RunParameters& parameters);
// A displacement of `steps` in pixels.
double PixelsOfSteps(int steps, const RunParameters& parameters);
// The same as text: an integer at full precision, else a decimal such as
// -1.25 (halves and quarters are exact, so at most two decimals).
std::string PixelText(int steps, int stepsPerPixel);

// Limits that keep the engine from ending the process.
enum { kMaxBlockSize = 256, kMaxSearchRange = 1024 };

// What is wrong with the parameters (a sentence naming the option's value),
// or nullptr when a run may use them. Sizes are not looked at.
const char* RunParameterProblem(const RunParameters& parameters);

// What keeps two images, as named, from a run with this block size: sizes
// that differ, or images smaller than one block. Empty when they may run.
std::string PairProblem(const std::string& name1, int width1, int height1,
                        const std::string& name2, int width2, int height2, int blockSize);

// One block of a full-frame field: its top-left corner, where its match lies
// (in steps of the run's precision: pixels at full precision) and the cost of
// that match on the intensity planes, as the engine gives it.
struct BlockVector {
  int x = 0;
  int y = 0;
  int dx = 0;
  int dy = 0;
  int sad = 0;
};

// Extras a full-frame run can produce while its engine job is set up.
struct RunRequests {
  bool plotVectors = false;  // the field drawn by the engine, white lines on black
  bool countSearch = false;  // per-level counts of the block search
  bool countWork = false;    // per-block work of the search (FrameRun::blockWork)
  // A heuristic's searcher, kept by the caller from pair to pair of a
  // sequence for the methods that predict from earlier pairs. Null: a fresh one.
  MethodSearcher* searcher = nullptr;
  // Told the share done of the search's replay (countSearch), which can take
  // a long time at small blocks and large ranges.
  std::function<void(double share)> countProgress;
  // Follows the exact search row by row from another thread, and stops it
  // (FrameRun::stopped) once its stop flag is set. Null: not watched.
  quenby::SearchWatch* watch = nullptr;
};

struct FrameRun {
  // Whole blocks in raster order, a grid of gridColumns x gridRows blocks.
  std::vector<BlockVector> field;
  int gridColumns = 0;
  int gridRows = 0;
  std::vector<BlockVector> searchedField;  // the same before any smoothing
  std::vector<unsigned char> vectorPlot;  // width * height bytes when asked
  SearchStats stats;                      // when asked: the replay of the search
  quenby::SearchCounters counters;        // when asked: the search's own counts
  // Per whole block, raster order: candidate positions the search examined
  // beyond the whole-block test, as the engine counts them. Empty unless asked.
  std::vector<uint32_t> blockWork;
  // Per whole block, raster order: positions a heuristic checked. Empty for
  // the exact search.
  std::vector<uint32_t> positionsChecked;
  // Conversion, engine job and prediction: the span the viewer times.
  double seconds = 0.0;
  // The search alone, exact or heuristic.
  double searchSeconds = 0.0;
  // Why the engine could not run (it could not have the memory it needs);
  // empty when it ran. Prediction and error are then cleared.
  std::string failure;
  // The watch stopped the search part-way: no field, and prediction and
  // error were never written, so the run has nothing to show.
  bool stopped = false;
};

// A heuristic's search of two intensity planes: the whole blocks of the
// predicted one (image 2 for direction 2, image 1 for direction 1) searched
// in the other, as a full-frame run searches them.
const MethodField& SearchPlanes(MethodSearcher& searcher, const unsigned char* grey1,
                               const unsigned char* grey2, int width, int height, int direction);


// The image the run cuts into blocks and predicts: image 2 for direction 2,
// image 1 for direction 1.
const unsigned char* PredictedImage(const PipelineBuffers& buffers, int direction);

// One full-frame run: converts both images, estimates the field, builds the
// prediction and error over the whole-block area and predicts the strips
// right of and below it with zero displacement, so every byte is rewritten
// and the PSNR measures the whole image. Images smaller than one block get
// no engine job: their prediction and error are cleared whole to zero bytes
// (what a fresh buffer holds), and so are they for parameters
// RunParameterProblem() refuses. `run` may be null.
// The run uses `engine`, which the caller owns and no other run uses
// meanwhile; it keeps its storage for the caller's next run of this size.
void RunFullFrame(quenby::MotionEngine& engine, const PipelineBuffers& buffers,
                  const RunParameters& parameters, const RunRequests& requests, FrameRun* run);


// Prediction and error of a field over the whole image, as a full-frame run
// builds them: every whole block copies its displaced block of the other
// image, and the strips right of and below the last whole block are
// predicted with zero displacement. `field` holds one vector per whole
// block in raster order (extra entries are ignored, missing ones are zero).
// Only the RGB images, prediction and error of `buffers` are used.
void PredictFromField(const PipelineBuffers& buffers, const RunParameters& parameters,
                      const std::vector<BlockVector>& field);

// A single block's match: the corner of the block the engine matched, the
// displacement it found in steps of `stepsPerPixel` and the cost there.
struct BlockMatch {
  int x = 0;
  int y = 0;
  int dx = 0;
  int dy = 0;
  int stepsPerPixel = 1;
  int cost = 0;
};

// The engine's single-block match of the block whose top-left corner is
// (cornerX, cornerY), as a click on the viewer's grid picks it, or with
// levels >= 1 its hierarchical match over that many halvings (which is
// whole-pixel whatever the precision). A corner too
// close to the right or bottom edge is pulled inside the image, as the engine
// does. Converts both images; prediction and error stay as they are. Gives
// an all-zero match, without calling the engine, for refused parameters,
// images smaller than one block or a HierarchyProblem().
BlockMatch MatchBlock(quenby::MotionEngine& engine, const PipelineBuffers& buffers,
                      const RunParameters& parameters, int cornerX, int cornerY, int levels);

// Why a hierarchical match over `levels` halvings cannot run on this image
// size, or nullptr when it can.
const char* HierarchyProblem(int width, int height, int blockSize, int levels);

// The viewer's run. (*blockX, *blockY) == (-1, -1) runs the full frame
// (RunFullFrame with this block size and range); any other pair is the
// top-left corner of one block, which is matched alone: its displacement
// comes back in *blockX, *blockY and the prediction and error images stay as
// they are. Images smaller than one block get no engine job; a single block
// then reports the displacement (0, 0).
void RunMotionEstimation(quenby::MotionEngine& engine, const PipelineBuffers& buffers,
                         int blockSize, int searchRange, int* blockX, int* blockY);

// Both RGB images to intensity with OpenCV's CV_RGB2GRAY, through image
// headers over the buffers themselves.
void ConvertToIntensity(const PipelineBuffers& buffers);

// Copies for every whole block its displaced block of image 1 into the
// prediction and writes the error bytes against image 2. field is the
// engine's motion field (rows 1..2, columns from 1 in raster order).
void BuildPrediction(const PipelineBuffers& buffers, int blockSize, float* const* field);

// BuildPrediction at half or quarter pixel (`stepsPerPixel` 2 or 4): field
// holds displacements in pixels, rounded to the nearest step; each of R, G
// and B of image 1 is interpolated as the intensity plane is for the search.
// A block whose samples would leave the picture copies the co-located block.
void BuildInterpolatedPrediction(const PipelineBuffers& buffers, int blockSize,
                                 int stepsPerPixel, float* const* field);

// Zero bytes in prediction and error right of and below the last whole block
// (everywhere when no block fits).
void ClearOutsideWholeBlocks(const PipelineBuffers& buffers, int blockSize);

// The strips right of and below the last whole block, where no block is
// searched: the prediction copies image 1's co-located pixels (zero
// displacement) and the error shows their true difference. Nothing when no
// whole block fits.
void PredictOutsideWholeBlocks(const PipelineBuffers& buffers, int blockSize);

// How the strips outside the whole blocks are predicted, as results say it.
constexpr const char* kStripPrediction = "zero displacement (co-located pixels)";

// The share of the image's pixels that whole blocks cover, 0 to 1.
double WholeBlockShare(int width, int height, int blockSize);

// PSNR in dB of the prediction against image 2 on intensity
// (0.299 R + 0.587 G + 0.114 B, unrounded); -1 when the two are equal.
float PredictionPsnr(const unsigned char* rgb2, const unsigned char* prediction, int width,
                     int height);

#endif  // QUENBY_PIPELINE_PIPELINE_H
