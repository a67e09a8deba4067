/*
 * Puts a heuristic beside the exact search on one pair and reduces the two runs to loss figures.
 * RunAgainstExact runs the exact search first and condenses it with MethodRunOf before the second
 * run starts, because both runs write their prediction into the same buffers and the PSNR is read
 * from there. LossAgainst then compares the two condensed runs block by block, and SadExcess and
 * MethodLossText turn the finished check into numbers per block and a line of text.
 */
#include "pipeline/method_loss.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A field without blocks counts as fully matching, which also avoids dividing by zero; 3 of 8
// gives 37.5.
double Percent(size_t part, size_t whole) {
  return whole == 0 ? 100.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

MethodRun MethodRunOf(const PipelineBuffers& buffers, const FrameRun& run, int direction) {
  MethodRun result;
  result.field = run.searchedField;
  for (const BlockVector& v : run.searchedField) result.sads.push_back(v.sad);
  result.checks = run.positionsChecked;
  const float psnr = PredictionPsnr(PredictedImage(buffers, direction), buffers.prediction,
                                    buffers.width, buffers.height);
  // PredictionPsnr marks a prediction without error by -1, which would rank as the worst PSNR
  // here; infinity ranks it best.
  result.psnr = psnr == -1.0f ? kInfinity : psnr;
  result.seconds = run.searchSeconds;
  return result;
}

MethodLoss LossAgainst(const MethodRun& exact, const MethodRun& method) {
  MethodLoss loss;
  const size_t blocks = method.field.size();
  double sadSum = 0.0, exactSum = 0.0, checkSum = 0.0;
  size_t sameVectors = 0, sameSads = 0;
  for (size_t k = 0; k < blocks && k < exact.field.size(); ++k) {
    sadSum += static_cast<double>(method.sads[k]);
    exactSum += static_cast<double>(exact.sads[k]);
    if (method.field[k].dx == exact.field[k].dx && method.field[k].dy == exact.field[k].dy)
      ++sameVectors;
    if (method.sads[k] == exact.sads[k]) ++sameSads;
  }
  for (uint32_t checks : method.checks) checkSum += checks;
  const double count = blocks == 0 ? 1.0 : static_cast<double>(blocks);
  loss.meanSad = sadSum / count;
  // Equal sums are tested first, so 0 against 0 is no excess rather than 0 / 0. Sums of 210
  // against an exact 200 give 5 %, and any cost against an exact sum of 0 gives infinity.
  loss.sadExcessPercent = sadSum == exactSum ? 0.0
                          : exactSum == 0.0  ? kInfinity
                                             : 100.0 * (sadSum - exactSum) / exactSum;
  loss.psnr = method.psnr;
  // Two infinite PSNRs would subtract to NaN, so equality is settled before the subtraction.
  loss.psnrLoss = exact.psnr == method.psnr ? 0.0 : exact.psnr - method.psnr;
  loss.vectorsExactPercent = Percent(sameVectors, blocks);
  loss.sadsExactPercent = Percent(sameSads, blocks);
  loss.checksPerBlock = method.checks.empty() ? std::nan("") : checkSum / count;
  loss.seconds = method.seconds;
  return loss;
}

void RunAgainstExact(quenby::MotionEngine& engine, const PipelineBuffers& buffers,
                     const RunParameters& parameters, const RunRequests& requests, FrameRun* run,
                     MethodCheck* check) {
  *check = MethodCheck();
  if (parameters.method == SearchMethod::kExact) {
    RunFullFrame(engine, buffers, parameters, requests, run);
    return;
  }
  RunParameters exactParameters = parameters;
  exactParameters.method = SearchMethod::kExact;
  const auto start = std::chrono::steady_clock::now();
  FrameRun exactRun;
  // Plots, counts and a carried searcher stay with the method's own run; the exact run is given
  // none of them.
  RunRequests exactRequests;
  exactRequests.watch = requests.watch;  // a stopped run stops both searches
  RunFullFrame(engine, buffers, exactParameters, exactRequests, &exactRun);
  // Nothing has been written to *check yet, so a stopped comparison leaves it empty.
  if (exactRun.stopped) {
    if (run) run->stopped = true;
    return;
  }
  const MethodRun exact = MethodRunOf(buffers, exactRun, parameters.direction);
  const double exactRunSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  FrameRun ignored;
  FrameRun& methodRun = run ? *run : ignored;
  RunFullFrame(engine, buffers, parameters, requests, &methodRun);
  // A run that could not take place (no whole block, no memory) has no loss.
  if (exactRun.searchedField.empty() || methodRun.searchedField.empty()) return;
  check->exactField = exactRun.searchedField;
  check->methodField = methodRun.searchedField;
  check->loss = LossAgainst(exact, MethodRunOf(buffers, methodRun, parameters.direction));
  check->exactRunSeconds = exactRunSeconds;
}

std::vector<double> SadExcess(const MethodCheck& check) {
  std::vector<double> excess;
  // Fields of different lengths cannot be paired block by block, so they give no excess at all.
  if (check.exactField.size() != check.methodField.size()) return excess;
  excess.reserve(check.methodField.size());
  for (size_t k = 0; k < check.methodField.size(); ++k)
    excess.push_back(static_cast<double>(check.methodField[k].sad) - check.exactField[k].sad);
  return excess;
}

std::string MethodLossText(const MethodLoss& loss) {
  // The loss is shown as the change it makes to the PSNR: a drop is negative.
  const double change = -loss.psnrLoss;
  std::string decibels;
  if (std::isinf(change)) {
    decibels = change < 0 ? "\xE2\x88\x92\xE2\x88\x9E" : "+\xE2\x88\x9E";
  } else {
    char number[32];
    std::snprintf(number, sizeof number, "%.2f", std::fabs(change));
    // The sign is decided on the rounded text: a change of -0.004 prints as 0.00 and gets no
    // minus.
    const bool zero = std::string(number) == "0.00";
    decibels = (zero ? "" : change < 0 ? "\xE2\x88\x92" : "+") + std::string(number);
  }
  char share[48];
  std::snprintf(share, sizeof share, " dB, %.0f %% of vectors exact", loss.vectorsExactPercent);
  return decibels + share;
}
