// What a heuristic loses against the exact search on one pair: the
// figures quenby-batch --compare tabulates and the viewer's status bar and
// misses map show. Window-free.
#ifndef QUENBY_PIPELINE_METHOD_LOSS_H
#define QUENBY_PIPELINE_METHOD_LOSS_H

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"

// One method on one pair, or its means over several. Infinite PSNRs (no
// error at all) have no place in a mean: means are over the finite ones.
struct MethodLoss {
  double meanSad = 0.0;              // per block
  double sadExcessPercent = 0.0;     // over the exact search's mean SAD
  double psnr = 0.0;                 // of the prediction, dB
  double psnrLoss = 0.0;             // the exact prediction's PSNR minus this one's
  double vectorsExactPercent = 0.0;  // blocks whose vector is the exact one
  double sadsExactPercent = 0.0;     // blocks whose SAD is the exact SAD
  double checksPerBlock = 0.0;       // positions checked; NaN for the exact search
  double seconds = 0.0;              // the search alone
  // Against the true motion, when one is given: mean endpoint error
  // (pixels) and mean angular error (degrees); NaN without one.
  double endpointError = std::nan("");
  double angularError = std::nan("");
};

// What one method's full-frame run on a pair leaves for the comparison.
struct MethodRun {
  std::vector<BlockVector> field;  // as searched, before any smoothing
  std::vector<int64_t> sads;
  std::vector<uint32_t> checks;  // empty for the exact search
  double psnr = 0.0;             // infinite where the prediction is exact
  double seconds = 0.0;
};

// The run's field, SADs and counts, and the PSNR of the prediction it left
// in the buffers.
MethodRun MethodRunOf(const PipelineBuffers& buffers, const FrameRun& run, int direction);

MethodLoss LossAgainst(const MethodRun& exact, const MethodRun& method);

// A heuristic's run beside the exact search's on the same pair.
struct MethodCheck {
  std::vector<BlockVector> exactField;   // raster order of whole blocks
  std::vector<BlockVector> methodField;  // the same blocks, the heuristic's vectors
  MethodLoss loss;
  // The exact search's whole run (conversion, search, prediction, PSNR), not
  // the heuristic's.
  double exactRunSeconds = 0.0;
  bool empty() const { return methodField.empty(); }
  std::chrono::duration<double> ExactRunSpan() const {
    return std::chrono::duration<double>(exactRunSeconds);
  }
};

// The exact search, then parameters.method, on the pair: the buffers and
// *run are left with the method's results, *check gets both fields and the
// loss. For the exact search itself this is RunFullFrame, and *check is
// empty.
void RunAgainstExact(quenby::MotionEngine& engine, const PipelineBuffers& buffers,
                     const RunParameters& parameters, const RunRequests& requests, FrameRun* run,
                     MethodCheck* check);

// Per block, how far the heuristic's SAD lies above the exact SAD (0 where
// it found an equally good match); empty when the check is.
std::vector<double> SadExcess(const MethodCheck& check);

// The status bar's loss: "−0.42 dB, 87 % of vectors exact" (UTF-8).
std::string MethodLossText(const MethodLoss& loss);

#endif  // QUENBY_PIPELINE_METHOD_LOSS_H
