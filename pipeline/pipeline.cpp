/*
 * Takes a pair of RGB pictures through intensity planes and a block search to a predicted picture
 * and its error. RunFullFrame converts the pair, checks that the run is possible and gives
 * SearchIntoRun a callback that builds the prediction once the field is final; SearchIntoRun
 * chooses between the engine's own search and the path that works on a plain field, and both fill
 * the same FrameRun. Between these steps a field is a float matrix in pixels, with x in row 1, y
 * in row 2 and blocks counted from 1. The engine's precision and cost are set before each job is
 * made.
 */
#include "pipeline/pipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include "engine/motion_engine.h"
#include "methods/refinement.h"

namespace {

using Clock = std::chrono::steady_clock;

// A block size of 0 is refused before anyone divides by it, which is how
// ClearOutsideWholeBlocks(buffers, 0) comes to clear the whole picture.
bool HoldsWholeBlock(const PipelineBuffers& buffers, int blockSize) {
  return blockSize > 0 && buffers.width >= blockSize && buffers.height >= blockSize;
}

// Subtracting 1 flips the lowest set bit and those below it, so a lone bit leaves nothing: 8 & 7
// is 0, but 12 & 11 is 8. Zero would pass that test, hence the check for a positive value.
bool IsPowerOfTwo(int value) { return value > 0 && (value & (value - 1)) == 0; }

// The buffers as BuildPrediction reads them: image 1 is the source of the
// prediction and image 2 its target; direction 1 swaps the two.
PipelineBuffers PredictionView(const PipelineBuffers& buffers, int direction) {
  // Only pointers are copied and swapped. The view's prediction and error are still the caller's
  // buffers, and its intensity planes are not swapped.
  PipelineBuffers view = buffers;
  if (direction == 1) std::swap(view.rgb1, view.rgb2);
  return view;
}

std::vector<BlockVector> CopyField(const std::vector<quenby::FieldBlock>& field) {
  std::vector<BlockVector> vectors;
  vectors.reserve(field.size());
  for (const quenby::FieldBlock& b : field) vectors.push_back({b.x, b.y, b.dx, b.dy, b.sad});
  return vectors;
}

// A heuristic's search, run before the engine job is set up: the engine's
// workers spin for a while after each step and would share the processors
// with it. `fresh` holds the searcher when the caller carries none.
const MethodField& SearchWithMethod(const PipelineBuffers& buffers,
                                    const RunParameters& parameters, MethodSearcher* carried,
                                    std::unique_ptr<MethodSearcher>& fresh, FrameRun& out) {
  // A carried searcher is used as it was built: method, block size, range and cost in `parameters`
  // reach only a searcher made here, so the caller must carry one that matches them. `fresh`
  // belongs to the caller so that a new searcher is still alive while the returned reference is
  // read.
  if (carried == nullptr) {
    fresh = std::make_unique<MethodSearcher>(parameters.method, parameters.blockSize,
                                             parameters.searchRange, parameters.cost);
    carried = fresh.get();
  }
  // The clock starts after the searcher is built, so its construction is not counted as search
  // time.
  const Clock::time_point start = Clock::now();
  const MethodField& found = SearchPlanes(*carried, buffers.grey1, buffers.grey2, buffers.width,
                                          buffers.height, parameters.direction);
  out.searchSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.positionsChecked = found.checks;
  return found;
}

// White lines on black: the engine plots black on white.
std::vector<unsigned char> PlotField(quenby::MotionEngine& engine, float** field, int width,
                                     int height) {
  std::vector<unsigned char> plane(PlaneByteCount(width, height));
  engine.plot_motion_field(field, plane.data(), true);
  for (unsigned char& value : plane) value = static_cast<unsigned char>(255 - value);
  return plane;
}

}  // namespace

const MethodField& SearchPlanes(MethodSearcher& searcher, const unsigned char* grey1,
                               const unsigned char* grey2, int width, int height,
                               int direction) {
  // Direction 1 cuts image 1 into blocks and looks for them in image 2; any other value does the
  // reverse.
  const bool imageOneBlocks = direction == 1;
  return searcher.Search(imageOneBlocks ? grey1 : grey2, imageOneBlocks ? grey2 : grey1, width,
                         height);
}


size_t PlaneByteCount(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  // The factors are widened before they are multiplied: 50000 x 50000 is 2,500,000,000 bytes, more
  // than a 32-bit int holds.
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

size_t RgbByteCount(int width, int height) { return PlaneByteCount(width, height) * 3; }

namespace {

// An IplImage header over a packed buffer (rows back to back), so that
// OpenCV reads and writes the caller's bytes in place: no work images to
// allocate, fault in and copy through on every run.
IplImage* HeaderOver(const unsigned char* buffer, int width, int height, int channels) {
  IplImage* header = cvCreateImageHeader(cvSize(width, height), IPL_DEPTH_8U, channels);
  // OpenCV gives a new header rows padded to 4 bytes, so the packed row length is set explicitly:
  // 5 RGB pixels take 15 bytes, where the padded row would take 16 and skew every row after the
  // first. The const_cast only satisfies the C interface; ConvertOne uses the colour header as a
  // source.
  cvSetData(header, const_cast<unsigned char*>(buffer), width * channels);
  return header;
}

void ConvertOne(const unsigned char* rgb, unsigned char* grey, int width, int height) {
  IplImage* colour = HeaderOver(rgb, width, height, 3);
  IplImage* intensity = HeaderOver(grey, width, height, 1);
  cvCvtColor(colour, intensity, CV_RGB2GRAY);
  // Releases the header alone; the pixels stay with the caller, which is why this is not
  // cvReleaseImage.
  cvReleaseImageHeader(&colour);
  cvReleaseImageHeader(&intensity);
}

}  // namespace

// The parameters share the members' names, so the sizes and the moved pictures here come from the
// parameters. grey1 and prediction are the members, however, and must stay declared before grey2
// and error, which take their sizes from them.
RunImages::RunImages(int width, int height, std::vector<unsigned char> rgb1,
                     std::vector<unsigned char> rgb2)
    : width(width),
      height(height),
      rgb1(std::move(rgb1)),
      rgb2(std::move(rgb2)),
      grey1(PlaneByteCount(width, height)),
      grey2(grey1.size()),
      prediction(RgbByteCount(width, height)),
      error(prediction.size()) {}

// The view borrows the vectors' storage: it is valid only while this object lives and none of its
// vectors is resized or replaced.
PipelineBuffers RunImages::View() {
  PipelineBuffers view;
  view.width = width;
  view.height = height;
  view.rgb1 = rgb1.data();
  view.rgb2 = rgb2.data();
  view.grey1 = grey1.data();
  view.grey2 = grey2.data();
  view.prediction = prediction.data();
  view.error = error.data();
  return view;
}

void ConvertToIntensity(const PipelineBuffers& buffers) {
  ConvertOne(buffers.rgb1, buffers.grey1, buffers.width, buffers.height);
  ConvertOne(buffers.rgb2, buffers.grey2, buffers.width, buffers.height);
}

// Returns the first problem found, or null when there is none. The texts are literals, so nobody
// has to free them. RunFullFrame and MatchBlock ask here before they touch the engine.
const char* RunParameterProblem(const RunParameters& parameters) {
  if (parameters.blockSize < 1 || parameters.blockSize > kMaxBlockSize ||
      !IsPowerOfTwo(parameters.blockSize))
    return "the block size must be a power of two from 1 to 256";
  if (parameters.searchRange < 0 || parameters.searchRange > kMaxSearchRange)
    return "the search range must be from 0 to 1024";
  if (parameters.direction != 1 && parameters.direction != 2)
    return "the direction must be 1 or 2";
  // NaN compares false with everything and would slip past the test for negative values, so
  // finiteness is tested first.
  if (!std::isfinite(parameters.threshold) || parameters.threshold < 0.0f)
    return "the threshold must be a number of at least 0";
  if (parameters.threshold != 0.0f && parameters.method != SearchMethod::kExact)
    return "the low-texture threshold applies to the exact search only";
  // The enumerators' own values are the steps per pixel, so this also catches a value cast from
  // some other integer.
  const int steps = static_cast<int>(parameters.precision);
  if (steps != 1 && steps != 2 && steps != 4)
    return "the precision must be full, half or quarter";
  if (parameters.cost != quenby::Cost::sad && parameters.cost != quenby::Cost::ssd &&
      parameters.cost != quenby::Cost::satd)
    return "the cost must be sad, ssd or satd";
  // Sizes that are not powers of two are already gone, so this turns away 1 and 2.
  if (parameters.cost == quenby::Cost::satd && parameters.blockSize < 4)
    return "the SATD cost needs blocks of at least 4 x 4 pixels";
  return nullptr;
}

// The text must equal one of the engine's names letter for letter; otherwise `precision` keeps its
// old value.
bool ParsePrecision(const std::string& text, quenby::Precision& precision) {
  for (quenby::Precision p :
       {quenby::Precision::full, quenby::Precision::half, quenby::Precision::quarter})
    if (text == quenby::precision_name(p)) {
      precision = p;
      return true;
    }
  return false;
}

// As with ParsePrecision, an unknown name leaves `cost` as it was.
bool ParseCost(const std::string& text, quenby::Cost& cost) {
  for (quenby::Cost c : {quenby::Cost::sad, quenby::Cost::ssd, quenby::Cost::satd})
    if (text == quenby::cost_name(c)) {
      cost = c;
      return true;
    }
  return false;
}

int StepsPerPixel(const RunParameters& parameters) {
  return static_cast<int>(parameters.precision);
}

// Three steps at quarter precision are 0.75 pixel; the division is done in double so that the
// fraction survives.
double PixelsOfSteps(int steps, const RunParameters& parameters) {
  return static_cast<double>(steps) / StepsPerPixel(parameters);
}

// Two decimals hold halves and quarters exactly. Six steps at 4 per pixel print as 1.50 and are
// cut to 1.5.
std::string PixelText(int steps, int stepsPerPixel) {
  if (stepsPerPixel <= 1) return std::to_string(steps);
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(steps) / stepsPerPixel);
  std::string number = text;
  while (number.back() == '0') number.pop_back();
  // The decimal point is what stops the loop above: 10.00 becomes "10." and then 10, never 1.
  if (number.back() == '.') number.pop_back();
  return number == "-0" ? "0" : number;
}

namespace {

std::string SizeText(int width, int height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

// An empty string means that the pair can be used. Sizes are compared first, so the test against
// the block needs to look at one picture only.
std::string PairProblem(const std::string& name1, int width1, int height1,
                        const std::string& name2, int width2, int height2, int blockSize) {
  if (width1 != width2 || height1 != height2)
    return "images of different sizes: " + name1 + " is " + SizeText(width1, height1) + ", " +
           name2 + " is " + SizeText(width2, height2);
  if (width1 < blockSize || height1 < blockSize)
    return "the images (" + SizeText(width1, height1) + ") are smaller than one block of " +
           SizeText(blockSize, blockSize);
  return std::string();
}

// The predicted picture is the one that was cut into blocks; the other supplies the pixels.
const unsigned char* PredictedImage(const PipelineBuffers& buffers, int direction) {
  return direction == 1 ? buffers.rgb1 : buffers.rgb2;
}

namespace {

// The SAD of the block of `blocks` at (x, y) against `searched` displaced by
// (dx, dy), both planes `width` pixels wide; the block lies inside both.
int BlockSadAt(const unsigned char* blocks, const unsigned char* searched, int width, int block,
               int x, int y, int dx, int dy) {
  // An int is enough: the largest allowed block, 256 x 256, sums to at most 65536 * 255 =
  // 16,711,680.
  int sum = 0;
  for (int j = 0; j < block; ++j) {
    const unsigned char* a = blocks + static_cast<size_t>(y + j) * width + x;
    const unsigned char* b = searched + static_cast<size_t>(y + dy + j) * width + x + dx;
    for (int i = 0; i < block; ++i) sum += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
  }
  return sum;
}

// Scores a block's vector as the run's search does: the run's cost on the
// intensity planes, between pixels on the searched plane's interpolated
// phase planes (built once, at half or quarter precision only).
class VectorScorer {
 public:
  // Keeps pointers to both planes, which must outlive the scorer. pixels_ takes its size from
  // block_, so block_ has to stay declared before it.
  VectorScorer(const unsigned char* blocks, const unsigned char* searched, int width, int height,
               const RunParameters& parameters)
      : blocks_(blocks),
        searched_(searched),
        width_(width),
        height_(height),
        block_(parameters.blockSize),
        steps_(StepsPerPixel(parameters)),
        cost_(parameters.cost),
        pixels_(static_cast<size_t>(block_) * static_cast<size_t>(block_)) {
    if (steps_ > 1) planes_.Build(searched, width, height, steps_);
  }

  const PhasePlanes& Planes() const { return planes_; }
  int Steps() const { return steps_; }

  // The cost of the block at (x, y) displaced by (dx, dy) steps, which keep
  // the block inside the picture.
  int Cost(int x, int y, int dx, int dy) {
    // Between pixels the phase planes replace the searched plane. On whole pixels SAD is summed
    // straight from the two planes, while the other costs go through match_cost.
    if (steps_ > 1) return FractionalCost(planes_, blocks_, block_, x, y, dx, dy, cost_);
    if (cost_ == quenby::Cost::sad)
      return BlockSadAt(blocks_, searched_, width_, block_, x, y, dx, dy);
    // match_cost gets the block as packed rows of block_ bytes, so its rows are first gathered out
    // of the wider plane.
    for (int m = 0; m < block_; ++m)
      std::memcpy(pixels_.data() + static_cast<size_t>(m) * block_,
                  blocks_ + static_cast<size_t>(y + m) * width_ + x, static_cast<size_t>(block_));
    // The row comes before the column in this call, unlike the x, y order used elsewhere in the
    // class.
    return quenby::match_cost(cost_, pixels_.data(), searched_, width_, block_, y + dy, x + dx);
  }

  // A matrix entry (pixels) in steps: whole pixels as the engine writes them;
  // between pixels the nearest step, kept where every sample of the block
  // lies inside the picture.
  void StepsOf(float px, float py, int x, int y, int& dx, int& dy) const {
    // The cast drops any fraction toward zero, as BuildPrediction does, so the cost belongs to the
    // very block that is copied into the prediction.
    if (steps_ == 1) {
      dx = static_cast<int>(px);
      dy = static_cast<int>(py);
      return;
    }
    // The limits are the picture's edges in steps. For a 16-pixel block at x = 16 in a picture 64
    // wide, at 4 steps per pixel, dx may run from -64 to 4 * (64 - 16 - 16) = 128.
    dx = std::clamp(static_cast<int>(std::lround(px * steps_)), -steps_ * x,
                    steps_ * (width_ - block_ - x));
    dy = std::clamp(static_cast<int>(std::lround(py * steps_)), -steps_ * y,
                    steps_ * (height_ - block_ - y));
  }

 private:
  const unsigned char* blocks_;
  const unsigned char* searched_;
  int width_;
  int height_;
  int block_;
  int steps_;
  quenby::Cost cost_;
  // Scratch space for one block, overwritten by each whole-pixel SSD or SATD call; one scorer
  // therefore cannot serve two threads at once.
  std::vector<unsigned char> pixels_;
  PhasePlanes planes_;
};

// The field of a matrix (rows 1..2, columns from 1, pixels) with each
// block's cost.
std::vector<BlockVector> FieldOfMatrix(float** matrix, VectorScorer& scorer, int width,
                                       int height, int block) {
  std::vector<BlockVector> field;
  field.reserve(static_cast<size_t>(width / block) * static_cast<size_t>(height / block));
  // The loops visit the whole blocks in the raster order in which the matrix was filled, so k
  // names the same block in both. A 50 x 34 picture with 16-pixel blocks has 3 x 2 of them, k from
  // 1 to 6.
  int k = 1;
  for (int y = 0; y + block <= height; y += block)
    for (int x = 0; x + block <= width; x += block, ++k) {
      int dx = 0, dy = 0;
      scorer.StepsOf(matrix[1][k], matrix[2][k], x, y, dx, dy);
      field.push_back({x, y, dx, dy, scorer.Cost(x, y, dx, dy)});
    }
  return field;
}

// The engine's whole-pixel field under the run's cost, as a refined exact
// run starts from it; false when the engine could not run or was stopped.
bool WholePixelExactField(quenby::MotionEngine& engine, const unsigned char* grey1,
                          const unsigned char* grey2, int width, int height,
                          const RunParameters& parameters, const RunRequests& requests,
                          FrameRun& out, std::vector<MethodVector>& vectors) {
  // The engine is shared between runs, so each setting is written here whatever the last run
  // chose. Precision is full although the run asks for half or quarter: the refinement adds the
  // fraction afterwards.
  engine.set_precision(quenby::Precision::full);
  engine.set_cost(parameters.cost);
  engine.set_count_work(false);
  quenby::EngineJob job(engine, width, height, parameters.blockSize, parameters.searchRange);
  if (!job.status()) {
    out.failure = job.status().message;
    return false;
  }
  engine.watch_search(requests.watch);
  engine.estimate_motion_field(grey1, grey2, parameters.direction, parameters.threshold);
  // The engine belongs to the caller and may live longer than the watch, so the pointer is taken
  // back as soon as the search returns.
  engine.watch_search(nullptr);
  // A search that was told to stop gives no usable field. The run is reset first and marked
  // afterwards, so that it reports nothing except that it stopped.
  if (requests.watch && requests.watch->stop.load()) {
    out = FrameRun();
    out.stopped = true;
    return false;
  }
  vectors.clear();
  for (const quenby::FieldBlock& b : engine.field()) vectors.push_back({b.dx, b.dy});
  return true;
}

// A heuristic's run, or the exact whole-pixel search refined: the
// heuristic's field needs no engine job, whose sum pyramids it would never
// read. At half or quarter precision the whole-pixel vectors are refined the
// codec's way. Costs, smoothing, prediction and plot come from the field
// itself, as the exact search's come from the engine's.
bool HeuristicIntoRun(quenby::MotionEngine& engine, const unsigned char* grey1,
                      const unsigned char* grey2, int width, int height,
                      const RunParameters& parameters, const RunRequests& requests,
                      FrameRun& out, const std::function<void(float**)>& withField) {
  const int block = parameters.blockSize;
  const unsigned char* blocks = parameters.direction == 1 ? grey1 : grey2;
  const unsigned char* searched = parameters.direction == 1 ? grey2 : grey1;
  std::vector<MethodVector> whole;
  // SearchIntoRun sends the exact search here only when it is to be refined at half or quarter
  // precision.
  if (parameters.method == SearchMethod::kExact) {
    const Clock::time_point start = Clock::now();
    if (!WholePixelExactField(engine, grey1, grey2, width, height, parameters, requests, out,
                              whole))
      return false;
    out.searchSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  } else {
    // SearchWithMethod takes a full view but uses just the size and the intensity planes, and
    // SearchPlanes takes those as const, so the casts never lead to a write.
    PipelineBuffers planes;
    planes.width = width;
    planes.height = height;
    planes.grey1 = const_cast<unsigned char*>(grey1);
    planes.grey2 = const_cast<unsigned char*>(grey2);
    std::unique_ptr<MethodSearcher> fresh;
    // The vectors are copied into `whole`, because a searcher held by `fresh` is destroyed at the
    // end of this branch.
    whole = SearchWithMethod(planes, parameters, requests.searcher, fresh, out).vectors;
    // The heuristic is not given the watch, so a stop takes effect only after its search has
    // finished.
    if (requests.watch && requests.watch->stop.load()) {
      out = FrameRun();
      out.stopped = true;
      return false;
    }
  }
  out.gridColumns = width / block;
  out.gridRows = height / block;
  const size_t count = static_cast<size_t>(out.gridColumns) * static_cast<size_t>(out.gridRows);
  // Slot 0 stays unused because blocks count from 1. The zeros also serve as the vector of any
  // block for which the search returned none.
  std::vector<float> columnX(count + 1, 0.0f), columnY(count + 1, 0.0f);
  // Started before the scorer is made, so that building the phase planes counts as part of the
  // refinement's time.
  const Clock::time_point refineStart = Clock::now();
  VectorScorer scorer(blocks, searched, width, height, parameters);
  const int steps = scorer.Steps();
  if (steps > 1) {
    const RefinedField refined = RefineField(scorer.Planes(), blocks, block,
                                             parameters.searchRange, whole, parameters.cost);
    for (size_t k = 0; k < count && k < refined.vectors.size(); ++k) {
      // Steps become pixels: 5 quarter steps are stored as 1.25. Halves and quarters are exact in
      // a float, so StepsOf gets back the same 5.
      columnX[k + 1] = static_cast<float>(refined.vectors[k].dx) / static_cast<float>(steps);
      columnY[k + 1] = static_cast<float>(refined.vectors[k].dy) / static_cast<float>(steps);
    }
    // For a heuristic the refinement's checks are added to the counts of its own search. The exact
    // search has left none here, so its entries start from 0 and hold the refinement's checks
    // alone.
    out.positionsChecked.resize(refined.checks.size(), 0);
    for (size_t k = 0; k < refined.checks.size(); ++k)
      out.positionsChecked[k] += refined.checks[k];
    out.searchSeconds += std::chrono::duration<double>(Clock::now() - refineStart).count();
  } else {
    for (size_t k = 0; k < count && k < whole.size(); ++k) {
      columnX[k + 1] = static_cast<float>(whole[k].dx);
      columnY[k + 1] = static_cast<float>(whole[k].dy);
    }
  }
  // A table of row pointers in the layout that the engine's functions take. It owns nothing, and
  // changes made through it land in columnX and columnY.
  float* matrix[3] = {nullptr, columnX.data(), columnY.data()};
  // Taken before smoothing, which changes the columns in place, because the loss figures compare
  // the vectors as they were searched.
  out.searchedField = FieldOfMatrix(matrix, scorer, width, height, block);
  const quenby::FieldGeometry geometry{width, height, block};
  if (parameters.smooth) {
    const quenby::EngineStatus smoothed = quenby::smooth_field(matrix, geometry);
    if (!smoothed) {
      out = FrameRun();
      out.failure = smoothed.message;
      return false;
    }
  }
  // The field is final from here on. RunFullFrame's callback builds the prediction and takes the
  // total time now, so the rescoring and the plot below are not part of out.seconds.
  if (withField) withField(matrix);
  // Smoothing can change a vector, and its old cost would then belong to another position, so the
  // smoothed field is scored again.
  out.field = parameters.smooth ? FieldOfMatrix(matrix, scorer, width, height, block)
                                : out.searchedField;
  if (requests.plotVectors) {
    out.vectorPlot.assign(PlaneByteCount(width, height), 0);
    quenby::plot_field(matrix, geometry, out.vectorPlot.data(), true);
    for (unsigned char& value : out.vectorPlot) value = static_cast<unsigned char>(255 - value);
  }
  return true;
}

// The exact search, the field's copies and the counts asked for; false when
// the run has no field (a failure, or the watch stopped it).
bool ExactIntoRun(quenby::MotionEngine& engine, const unsigned char* grey1,
                  const unsigned char* grey2, int width, int height,
                  const RunParameters& parameters, const RunRequests& requests, FrameRun& out,
                  const std::function<void(float**)>& withField) {
  // Either request needs the engine's counters, so one switch serves both.
  engine.set_count_work(requests.countWork || requests.countSearch);
  engine.set_precision(parameters.precision);
  engine.set_cost(parameters.cost);
  quenby::EngineJob job(engine, width, height, parameters.blockSize, parameters.searchRange);
  if (!job.status()) {
    out.failure = job.status().message;
    return false;
  }
  const Clock::time_point searchStart = Clock::now();
  engine.watch_search(requests.watch);
  float** field = engine.estimate_motion_field(grey1, grey2, parameters.direction,
                                               parameters.threshold);
  engine.watch_search(nullptr);
  if (requests.watch && requests.watch->stop.load()) {
    out = FrameRun();
    out.stopped = true;
    return false;
  }
  // Covers the search alone: the job was set up before searchStart, and smoothing comes later.
  out.searchSeconds = std::chrono::duration<double>(Clock::now() - searchStart).count();
  out.gridColumns = engine.grid_columns();
  out.gridRows = engine.grid_rows();
  out.searchedField = CopyField(engine.field());
  // Without smoothing a default status stands in, which the test below has to take as success.
  const quenby::EngineStatus smoothed =
      parameters.smooth ? engine.smooth_motion_field(field) : quenby::EngineStatus();
  if (!smoothed) {
    out = FrameRun();
    out.failure = smoothed.message;
    return false;
  }
  if (withField) withField(field);

  // Kept out of the timed span: none of it is part of the viewer's run.
  if (parameters.smooth) engine.refresh_field(field, grey1, grey2, parameters.direction);
  out.field = CopyField(engine.field());
  if (requests.plotVectors) out.vectorPlot = PlotField(engine, field, width, height);
  if (requests.countWork) out.blockWork = engine.counters().block_work;
  // The replay models the whole-pixel SAD search only.
  const bool replayable =
      parameters.precision == quenby::Precision::full && parameters.cost == quenby::Cost::sad;
  if (requests.countSearch) out.counters = engine.counters();
  // For other precisions or costs out.stats keeps its default, while out.counters is filled all
  // the same. The replay is given the field from before smoothing, the one the search arrived at.
  if (requests.countSearch && replayable) {
    out.stats = CountSearchWork(engine, grey1, grey2, parameters.direction,
                                parameters.threshold, out.searchedField, requests.countProgress);
  }
  return true;
}

bool SearchIntoRun(quenby::MotionEngine& engine, const unsigned char* grey1,
                   const unsigned char* grey2, int width, int height,
                   const RunParameters& parameters, const RunRequests& requests, FrameRun& out,
                   const std::function<void(float**)>& withField) {
  // At full precision there is no fraction to refine, so the flag is ignored. An exact run at
  // quarter precision is searched by the engine between pixels without the flag and takes the
  // refining path with it; a heuristic always takes the second path.
  const bool refined = parameters.refine && parameters.precision != quenby::Precision::full;
  if (parameters.method == SearchMethod::kExact && !refined)
    return ExactIntoRun(engine, grey1, grey2, width, height, parameters, requests, out, withField);
  return HeuristicIntoRun(engine, grey1, grey2, width, height, parameters, requests, out,
                          withField);
}

constexpr const char* kNoMemoryForRun = "not enough memory for the run";

// The prediction of a field in pixels at the run's precision.
void BuildPredictionAt(const PipelineBuffers& view, const RunParameters& parameters,
                       float* const* field) {
  // At one step per pixel the blocks can be copied directly, which spares building the phase
  // planes for every colour channel.
  const int steps = StepsPerPixel(parameters);
  if (steps == 1)
    BuildPrediction(view, parameters.blockSize, field);
  else
    BuildInterpolatedPrediction(view, parameters.blockSize, steps, field);
}

}  // namespace

// Rebuilds prediction and error from a stored field without searching. The field must be in raster
// order and in steps of the same precision as `parameters`.
void PredictFromField(const PipelineBuffers& buffers, const RunParameters& parameters,
                      const std::vector<BlockVector>& field) {
  const PipelineBuffers view = PredictionView(buffers, parameters.direction);
  const int block = parameters.blockSize;
  if (!HoldsWholeBlock(view, block)) {
    ClearOutsideWholeBlocks(view, 0);
    return;
  }
  const size_t blocks =
      static_cast<size_t>(view.width / block) * static_cast<size_t>(view.height / block);
  // A field shorter than the grid leaves zeros, so the remaining blocks are predicted from their
  // own position; surplus vectors are ignored.
  std::vector<float> columnX(blocks + 1, 0.0f), columnY(blocks + 1, 0.0f);
  const float steps = static_cast<float>(StepsPerPixel(parameters));
  for (size_t k = 0; k < blocks && k < field.size(); ++k) {
    columnX[k + 1] = static_cast<float>(field[k].dx) / steps;
    columnY[k + 1] = static_cast<float>(field[k].dy) / steps;
  }
  float* matrix[3] = {nullptr, columnX.data(), columnY.data()};
  BuildPredictionAt(view, parameters, matrix);
  // The builders fill only the whole blocks; this adds the strips to the right and below, so
  // together they write every pixel.
  PredictOutsideWholeBlocks(view, block);
}

void RunFullFrame(quenby::MotionEngine& engine, const PipelineBuffers& buffers,
                  const RunParameters& parameters, const RunRequests& requests, FrameRun* run) {
  const Clock::time_point start = Clock::now();
  // Stands in for a null `run`, so that the code below can write results without testing. They are
  // dropped on return, while the buffers keep the prediction.
  FrameRun ignored;
  FrameRun& out = run ? *run : ignored;
  out = FrameRun();
  // An empty image has nothing to convert, and OpenCV refuses 0-pixel images.
  if (buffers.width <= 0 || buffers.height <= 0) return;
  ConvertToIntensity(buffers);
  // No whole block fits: the engine would clamp a block corner to a negative
  // position, so there is no job. Nor with parameters that would make the
  // engine end the process.
  const bool runnable =
      HoldsWholeBlock(buffers, parameters.blockSize) && !RunParameterProblem(parameters);
  // A run that cannot take place still blanks prediction and error, so no picture from an earlier
  // run remains, and it still reports its time.
  if (!runnable) {
    ClearOutsideWholeBlocks(buffers, 0);
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return;
  }
  const PipelineBuffers predictionView = PredictionView(buffers, parameters.direction);
  // Captures this function's locals by reference, so it must not be kept beyond this call. The
  // time it stores runs from the start of the function and so includes the conversion to
  // intensity.
  const auto predict = [&](float** field) {
    BuildPredictionAt(predictionView, parameters, field);
    PredictOutsideWholeBlocks(predictionView, parameters.blockSize);
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  };
  bool searched = false;
  // Memory can run out at any point of the search or the prediction. Resetting `out` also frees
  // whatever copies of the field it had already collected.
  try {
    searched = SearchIntoRun(engine, buffers.grey1, buffers.grey2, buffers.width,
                             buffers.height, parameters, requests, out, predict);
  } catch (const std::bad_alloc&) {
    out = FrameRun();
    out.failure = kNoMemoryForRun;
  }
  // A finished run has its prediction and time from the callback. A stopped one never reached the
  // callback, so prediction and error keep what they held before. Only a failed run goes on to be
  // cleared and timed here.
  if (searched || out.stopped) return;
  ClearOutsideWholeBlocks(buffers, 0);
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
}

const char* HierarchyProblem(int width, int height, int blockSize, int levels) {
  // The range is checked before the shifts below, since shifting by a negative or too large count
  // is undefined.
  if (levels < 0 || levels >= IMAGE_PYRAMID_SLOTS) return "the levels must be from 0 to 15";
  // Each level halves the sides, rounding down. For 640 x 480 and 16-pixel blocks, 4 levels leave
  // 40 x 30 and pass, while 5 leave 20 x 15 and fail on the height.
  if (blockSize > (width >> levels) || blockSize > (height >> levels))
    return "after that many halvings the image is smaller than one block";
  return nullptr;
}

BlockMatch MatchBlock(quenby::MotionEngine& engine, const PipelineBuffers& buffers,
                      const RunParameters& parameters, int cornerX, int cornerY, int levels) {
  // Refused before the conversion, so the buffers stay untouched and the caller gets a default
  // BlockMatch.
  if (RunParameterProblem(parameters) || !HoldsWholeBlock(buffers, parameters.blockSize) ||
      HierarchyProblem(buffers.width, buffers.height, parameters.blockSize, levels))
    return BlockMatch();
  // The engine is addressed by the block's centre, the caller's position is the corner: a 16-pixel
  // block at 32 has its centre at 40.
  const int half = parameters.blockSize / 2;
  const int centreX = cornerX + half;
  const int centreY = cornerY + half;
  ConvertToIntensity(buffers);
  // The hierarchy matches whole pixels by SAD.
  engine.set_precision(levels >= 1 ? quenby::Precision::full : parameters.precision);
  engine.set_cost(levels >= 1 ? quenby::Cost::sad : parameters.cost);
  quenby::EngineJob job(engine, buffers.width, buffers.height, parameters.blockSize,
                        parameters.searchRange);
  if (!job.status()) return BlockMatch();
  float** field =
      levels >= 1 ? engine.match_hierarchical(buffers.grey1, buffers.grey2, parameters.direction,
                                              centreX, centreY, levels)
                  : engine.match_single_block(buffers.grey1, buffers.grey2, parameters.direction,
                                              centreX, centreY);
  // The engine pulls the block inside the image; report the block it matched.
  BlockMatch match;
  // In a picture 100 wide, a 16-pixel block asked for at 90 is reported at 84, the last corner
  // that fits.
  match.x = std::clamp(cornerX, 0, buffers.width - parameters.blockSize);
  match.y = std::clamp(cornerY, 0, buffers.height - parameters.blockSize);
  // The hierarchy's result is read from the matrix, in whole pixels. Cost and steps per pixel keep
  // their defaults on this path.
  if (levels >= 1) {
    match.dx = static_cast<int>(field[1][1]);
    match.dy = static_cast<int>(field[2][1]);
    return match;
  }
  // The single match is already in steps, so the vector is not converted; stepsPerPixel tells the
  // caller how to read it.
  match.dx = engine.single_match().dx;
  match.dy = engine.single_match().dy;
  match.stepsPerPixel = engine.steps_per_pixel();
  match.cost = engine.single_match().sad;
  return match;
}

// blockX and blockY carry values both ways: the block's corner going in, its vector coming out. A
// -1 in either asks for the full frame instead and leaves both unchanged. Parameters not passed
// here keep their defaults.
void RunMotionEstimation(quenby::MotionEngine& engine, const PipelineBuffers& buffers,
                         int blockSize, int searchRange, int* blockX, int* blockY) {
  RunParameters parameters;
  parameters.blockSize = blockSize;
  parameters.searchRange = searchRange;
  const bool singleBlock = *blockX != -1 && *blockY != -1;
  if (!singleBlock) {
    RunFullFrame(engine, buffers, parameters, RunRequests(), nullptr);
    return;
  }
  if (buffers.width <= 0 || buffers.height <= 0 || !HoldsWholeBlock(buffers, blockSize)) {
    *blockX = *blockY = 0;
    return;
  }
  // Matches the block only; no prediction or error is written on this path.
  const BlockMatch match = MatchBlock(engine, buffers, parameters, *blockX, *blockY, 0);
  *blockX = match.dx;
  *blockY = match.dy;
}

// Copies, for each whole block, the block of rgb1 its vector points to, and then writes the error
// against rgb2. For direction 1 the caller must therefore pass the swapped view. The field is in
// whole pixels, and the strips outside the whole blocks are not touched.
void BuildPrediction(const PipelineBuffers& buffers, int blockSize, float* const* field) {
  const int width = buffers.width;
  const int height = buffers.height;
  const int B = blockSize;
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  const size_t blockRowBytes = static_cast<size_t>(B) * 3;
  int k = 1;
  for (int r = 0; r < height / B; ++r) {
    for (int q = 0; q < width / B; ++q, ++k) {
      int dx = static_cast<int>(field[1][k]);
      int dy = static_cast<int>(field[2][k]);
      const int sourceX = q * B + dx;
      const int sourceY = r * B + dy;
      // The engine clamps every match into image 1; should it ever not, the
      // co-located block keeps every read inside the buffer.
      if (sourceX < 0 || sourceY < 0 || sourceX > width - B || sourceY > height - B) dx = dy = 0;
      // Rows are copied one at a time because a block's rows lie rowBytes apart. In a picture 64
      // wide, block q = 2, r = 1 of size 16 starts at byte 16 * 192 + 96 = 3168; the vector (-3,
      // 2) reads it from 18 * 192 + 87 = 3543.
      for (int j = 0; j < B; ++j) {
        const size_t target =
            static_cast<size_t>(r * B + j) * rowBytes + static_cast<size_t>(q * B) * 3;
        const size_t source =
            static_cast<size_t>(r * B + j + dy) * rowBytes + static_cast<size_t>(q * B + dx) * 3;
        std::memcpy(buffers.prediction + target, buffers.rgb1 + source, blockRowBytes);
      }
    }
  }
  // The error over the whole-block area, a row at a time, once the prediction
  // is complete: long runs of bytes instead of one short run per block.
  const size_t coveredBytes = static_cast<size_t>(width / B * B) * 3;
  for (int y = 0; y < height / B * B; ++y) {
    const size_t row = static_cast<size_t>(y) * rowBytes;
    const unsigned char* actual = buffers.rgb2 + row;
    const unsigned char* prediction = buffers.prediction + row;
    unsigned char* error = buffers.error + row;
    // Unsigned arithmetic wraps modulo 256: equal bytes give 128.
    for (size_t i = 0; i < coveredBytes; ++i)
      error[i] = static_cast<unsigned char>(actual[i] - prediction[i] + 128);
  }
}

namespace {

// The error over the whole-block area, a row at a time, once the prediction
// is complete.
void WriteWholeBlockError(const PipelineBuffers& buffers, int blockSize) {
  // The difference is formed as an int and then cut to a byte: 200 against 190 stores 138, while
  // 255 against 0 makes 383 and stores 127.
  const size_t rowBytes = RgbByteCount(buffers.width, 1);
  const size_t coveredBytes = RgbByteCount(buffers.width / blockSize * blockSize, 1);
  for (int y = 0; y < buffers.height / blockSize * blockSize; ++y) {
    const size_t row = static_cast<size_t>(y) * rowBytes;
    for (size_t i = 0; i < coveredBytes; ++i)
      buffers.error[row + i] =
          static_cast<unsigned char>(buffers.rgb2[row + i] - buffers.prediction[row + i] + 128);
  }
}

// Rounds down for negative values too, where plain division rounds toward zero: -3 / 4 would be 0,
// but -((3 + 3) / 4) is -1. The remainder steps - perPixel * result thus always lies from 0 to
// perPixel - 1 and can serve as a phase.
int FloorSteps(int steps, int perPixel) {
  return steps >= 0 ? steps / perPixel : -((-steps + perPixel - 1) / perPixel);
}

}  // namespace

// The counterpart of BuildPrediction for vectors with fractions. The phase planes hold one
// channel, so red, green and blue are each taken out, interpolated and written back in turn, with
// the same blocks and vectors each time.
void BuildInterpolatedPrediction(const PipelineBuffers& buffers, int blockSize,
                                 int stepsPerPixel, float* const* field) {
  const int width = buffers.width;
  const int height = buffers.height;
  const int B = blockSize;
  const int p = stepsPerPixel;
  const size_t pixels = PlaneByteCount(width, height);
  std::vector<unsigned char> channel(pixels);
  PhasePlanes planes;
  for (int c = 0; c < 3; ++c) {
    for (size_t i = 0; i < pixels; ++i) channel[i] = buffers.rgb1[3 * i + static_cast<size_t>(c)];
    planes.Build(channel.data(), width, height, p);
    int k = 1;
    for (int r = 0; r < height / B; ++r) {
      for (int q = 0; q < width / B; ++q, ++k) {
        // Positions are counted in steps over the whole picture. At 4 steps per pixel, a block at
        // x = 16 with a vector of 1.25 lands on 64 + 5 = 69, which splits into column 17 and phase
        // 1.
        int fineX = p * q * B + static_cast<int>(std::lround(field[1][k] * p));
        int fineY = p * r * B + static_cast<int>(std::lround(field[2][k] * p));
        // Every sample of the block must lie inside the picture; should one
        // not, the co-located block keeps every read inside the planes.
        if (fineX < 0 || fineY < 0 || fineX > p * (width - B) || fineY > p * (height - B)) {
          fineX = p * q * B;
          fineY = p * r * B;
        }
        const int column = FloorSteps(fineX, p);
        const int row = FloorSteps(fineY, p);
        // The limits above keep the reads inside this plane: at the largest fineX the phase is 0
        // and the block ends on the last column, and any other phase belongs to a smaller column.
        const unsigned char* plane = planes.Plane(fineX - p * column, fineY - p * row);
        for (int j = 0; j < B; ++j) {
          const unsigned char* from = plane + static_cast<size_t>(row + j) * width + column;
          const size_t pixel =
              static_cast<size_t>(r * B + j) * width + static_cast<size_t>(q * B);
          unsigned char* to = buffers.prediction + pixel * 3 + static_cast<size_t>(c);
          // Writes every third byte, so the other two channels of the pixel are left as they are.
          for (int i = 0; i < B; ++i) to[3 * i] = from[i];
        }
      }
    }
  }
  // Waits for all three channels, since the error is taken over whole RGB rows.
  WriteWholeBlockError(buffers, B);
}

// Blanks prediction and error wherever no whole block lies and leaves the covered area alone. When
// no block fits, everything is blanked.
void ClearOutsideWholeBlocks(const PipelineBuffers& buffers, int blockSize) {
  if (buffers.width <= 0 || buffers.height <= 0) return;
  const bool anyBlock = HoldsWholeBlock(buffers, blockSize);
  const size_t rowBytes = RgbByteCount(buffers.width, 1);
  const size_t coveredBytes = anyBlock ? RgbByteCount(buffers.width / blockSize * blockSize, 1) : 0;
  const int coveredRows = anyBlock ? buffers.height / blockSize * blockSize : 0;
  for (int y = 0; y < buffers.height; ++y) {
    // Rows that cross the blocks keep their covered bytes; rows below the last block keep none.
    const size_t keep = y < coveredRows ? coveredBytes : 0;
    const size_t row = static_cast<size_t>(y) * rowBytes;
    std::memset(buffers.prediction + row + keep, 0, rowBytes - keep);
    std::memset(buffers.error + row + keep, 0, rowBytes - keep);
  }
}

// Fills the strips with the unmoved pixels of rgb1, as if their vector were zero, and writes the
// matching error. Like BuildPrediction it expects the view whose rgb1 is the source. If no whole
// block fits it does nothing, and clearing is left to the caller.
void PredictOutsideWholeBlocks(const PipelineBuffers& buffers, int blockSize) {
  if (!HoldsWholeBlock(buffers, blockSize)) return;
  const size_t rowBytes = RgbByteCount(buffers.width, 1);
  const size_t coveredBytes = RgbByteCount(buffers.width / blockSize * blockSize, 1);
  const int coveredRows = buffers.height / blockSize * blockSize;
  for (int y = 0; y < buffers.height; ++y) {
    // Beside the blocks a row starts after the covered bytes; below them it starts at its first
    // byte.
    const size_t start = static_cast<size_t>(y) * rowBytes + (y < coveredRows ? coveredBytes : 0);
    const size_t end = static_cast<size_t>(y + 1) * rowBytes;
    std::memcpy(buffers.prediction + start, buffers.rgb1 + start, end - start);
    for (size_t i = start; i < end; ++i)
      buffers.error[i] = static_cast<unsigned char>(buffers.rgb2[i] - buffers.rgb1[i] + 128);
  }
}

double WholeBlockShare(int width, int height, int blockSize) {
  if (width <= 0 || height <= 0 || blockSize <= 0) return 0.0;
  // For 50 x 34 pixels and 16-pixel blocks this is 48 * 32 = 1536 of 1700 pixels, a share of about
  // 0.90.
  const double covered = static_cast<double>(width / blockSize * blockSize) *
                         static_cast<double>(height / blockSize * blockSize);
  return covered / (static_cast<double>(width) * static_cast<double>(height));
}

namespace {

// 0.299 v, 0.587 v and 0.114 v for every byte v: the very products the
// intensity formula makes, looked up instead of converted and multiplied.
struct IntensityWeights {
  double red[256];
  double green[256];
  double blue[256];
  IntensityWeights() {
    for (int v = 0; v < 256; ++v) {
      red[v] = 0.299 * v;
      green[v] = 0.587 * v;
      blue[v] = 0.114 * v;
    }
  }
  double Intensity(const unsigned char* rgb) const {
    return red[rgb[0]] + green[rgb[1]] + blue[rgb[2]];
  }
};

}  // namespace

float PredictionPsnr(const unsigned char* rgb2, const unsigned char* prediction, int width,
                     int height) {
  // Built on the first call and shared by all later ones; the language makes this initialisation
  // happen once even when threads call together.
  static const IntensityWeights weights;
  const size_t pixels = PlaneByteCount(width, height);
  double sum = 0.0;
  for (size_t i = 0; i < pixels; ++i) {
    const double difference =
        weights.Intensity(rgb2 + 3 * i) - weights.Intensity(prediction + 3 * i);
    sum += difference * difference;
  }
  // Also catches a picture without pixels, whose mean below would be 0 / 0. A result of exactly -1
  // is the mark for no error, so callers must test for it before using the value as decibels.
  if (sum == 0.0) return -1.0f;
  // 65025 is 255 squared, the largest possible squared difference. A mean squared error of 1 gives
  // about 48.13 dB, and one of 65025 gives 0 dB.
  return static_cast<float>(10.0 * std::log10(65025.0 / (sum / static_cast<double>(pixels))));
}
