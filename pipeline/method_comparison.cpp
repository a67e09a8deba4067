#include "pipeline/method_comparison.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace {

// Times of the search are the fastest of this many runs: on a busy machine
// a single run takes whatever the scheduler leaves it.
constexpr int kTimedRuns = 3;

// The search alone once more, on the intensity planes a run left: the
// engine's job for the exact search, else a copy of the searcher as it was
// before the pair, so that the carried fields stay as the run left them.
double SearchSecondsAgain(quenby::MotionEngine& engine, const PipelineBuffers& buffers,
                          const RunParameters& parameters,
                          const MethodSearcher* before) {
  if (parameters.method == SearchMethod::kExact) {
    FrameRun run;
    RunFullFrame(engine, buffers, parameters, RunRequests(), &run);
    return run.searchSeconds;
  }
  MethodSearcher searcher =
      before ? *before
             : MethodSearcher(parameters.method, parameters.blockSize, parameters.searchRange);
  const auto start = std::chrono::steady_clock::now();
  SearchPlanes(searcher, buffers.grey1, buffers.grey2, buffers.width, buffers.height,
               parameters.direction);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

MethodRun Run(quenby::MotionEngine& engine, const PipelineBuffers& buffers,
              const RunParameters& parameters, MethodSearcher* searcher) {
  std::unique_ptr<MethodSearcher> before;
  if (searcher != nullptr) before = std::make_unique<MethodSearcher>(*searcher);
  RunRequests requests;
  requests.searcher = searcher;
  FrameRun run;
  RunFullFrame(engine, buffers, parameters, requests, &run);
  MethodRun result = MethodRunOf(buffers, run, parameters.direction);
  for (int i = 1; i < kTimedRuns; ++i)
    result.seconds =
        std::min(result.seconds, SearchSecondsAgain(engine, buffers, parameters, before.get()));
  return result;
}

// The excess of a method's mean SAD over the exact search's, in per cent:
// the same means the table's "mean SAD" column shows, so that the columns
// agree over a clip as they do on one pair.
double SadExcessOfMeans(double methodMean, double exactMean) {
  if (methodMean == exactMean) return 0.0;
  if (exactMean == 0.0) return std::numeric_limits<double>::infinity();
  return 100.0 * (methodMean - exactMean) / exactMean;
}

// The mean of the finite values, or the one infinite value they all share.
struct FiniteMean {
  double sum = 0.0;
  int count = 0;
  double other = 0.0;
  void Add(double value) {
    if (std::isfinite(value)) {
      sum += value;
      ++count;
    } else {
      other = value;
    }
  }
  double Value() const { return count > 0 ? sum / count : other; }
};

std::string Number(double value, const char* format) {
  if (std::isnan(value)) return "-";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

nlohmann::ordered_json JsonNumber(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

MethodSearcher* SearcherCarry::For(const RunParameters& parameters, int pair) {
  if (!searcher_ || pair != lastPair_ + 1)
    searcher_ = std::make_unique<MethodSearcher>(parameters.method, parameters.blockSize,
                                                 parameters.searchRange);
  lastPair_ = pair;
  return searcher_.get();
}

MethodComparison::MethodComparison(const RunParameters& parameters) : parameters_(parameters) {
  methods_.push_back(SearchMethod::kExact);
  for (SearchMethod method : HeuristicMethods()) methods_.push_back(method);
  carries_.resize(methods_.size());
}

void MethodComparison::AddPair(quenby::MotionEngine& engine, const PipelineBuffers& buffers,
                               int pair) {
  RunParameters parameters = parameters_;
  parameters.method = SearchMethod::kExact;
  const MethodRun exact = Run(engine, buffers, parameters, nullptr);
  rows_.push_back({pair, SearchMethod::kExact, LossAgainst(exact, exact)});
  for (size_t i = 1; i < methods_.size(); ++i) {
    parameters.method = methods_[i];
    const MethodRun run = Run(engine, buffers, parameters, carries_[i].For(parameters, pair));
    rows_.push_back({pair, methods_[i], LossAgainst(exact, run)});
  }
  ++pairs_;
}

double MethodComparison::ExactMeanSad() const {
  double sum = 0.0;
  int count = 0;
  for (const Row& row : rows_) {
    if (row.method != SearchMethod::kExact) continue;
    sum += row.loss.meanSad;
    ++count;
  }
  return count == 0 ? 0.0 : sum / count;
}

MethodLoss MethodComparison::MeanOf(SearchMethod method) const {
  FiniteMean psnr, psnrLoss;
  MethodLoss mean;
  int count = 0;
  for (const Row& row : rows_) {
    if (row.method != method) continue;
    const MethodLoss& l = row.loss;
    mean.meanSad += l.meanSad;
    mean.vectorsExactPercent += l.vectorsExactPercent;
    mean.sadsExactPercent += l.sadsExactPercent;
    mean.checksPerBlock += l.checksPerBlock;
    mean.seconds += l.seconds;
    psnr.Add(l.psnr);
    psnrLoss.Add(l.psnrLoss);
    ++count;
  }
  const double n = count == 0 ? 1.0 : count;
  mean.meanSad /= n;
  mean.sadExcessPercent = SadExcessOfMeans(mean.meanSad, ExactMeanSad());
  mean.vectorsExactPercent /= n;
  mean.sadsExactPercent /= n;
  mean.checksPerBlock /= n;
  mean.seconds /= n;
  mean.psnr = psnr.Value();
  mean.psnrLoss = psnrLoss.Value();
  return mean;
}

void MethodComparison::PrintTable(std::ostream& out) const {
  if (pairs_ > 1) out << "means over " << pairs_ << " pairs\n";
  char line[200];
  std::snprintf(line, sizeof line, "%-6s %10s %11s %10s %10s %14s %11s %13s %10s\n", "method",
                "mean SAD", "SAD excess", "PSNR (dB)", "loss (dB)", "vectors exact",
                "SADs exact", "checks/block", "time (ms)");
  out << line;
  for (SearchMethod method : methods_) {
    const MethodLoss m = MeanOf(method);
    std::snprintf(line, sizeof line, "%-6s %10s %11s %10s %10s %14s %11s %13s %10s\n",
                  SearchMethodName(method), Number(m.meanSad, "%.1f").c_str(),
                  (Number(m.sadExcessPercent, "%.2f") + " %").c_str(),
                  Number(m.psnr, "%.2f").c_str(), Number(m.psnrLoss, "%.2f").c_str(),
                  (Number(m.vectorsExactPercent, "%.1f") + " %").c_str(),
                  (Number(m.sadsExactPercent, "%.1f") + " %").c_str(),
                  Number(m.checksPerBlock, "%.1f").c_str(),
                  Number(1000.0 * m.seconds, "%.2f").c_str());
    out << line;
  }
}

nlohmann::ordered_json MethodComparison::Json() const {
  nlohmann::ordered_json methods = nlohmann::ordered_json::array();
  for (SearchMethod method : methods_) {
    const MethodLoss m = MeanOf(method);
    methods.push_back({{"method", SearchMethodName(method)},
                       {"mean_sad", m.meanSad},
                       {"sad_excess_percent", JsonNumber(m.sadExcessPercent)},
                       {"psnr_db", JsonNumber(m.psnr)},
                       {"psnr_loss_db", JsonNumber(m.psnrLoss)},
                       {"vectors_exact_percent", m.vectorsExactPercent},
                       {"sads_exact_percent", m.sadsExactPercent},
                       {"checks_per_block", JsonNumber(m.checksPerBlock)},
                       {"duration_s", m.seconds}});
  }
  return {{"pairs", pairs_}, {"methods", methods}};
}

std::string MethodComparison::Csv() const {
  std::ostringstream csv;
  csv << "pair,method,mean_sad,sad_excess_percent,psnr_db,psnr_loss_db,vectors_exact_percent,"
         "sads_exact_percent,checks_per_block,duration_s\n";
  for (const Row& row : rows_) {
    const MethodLoss& l = row.loss;
    csv << row.pair << ',' << SearchMethodName(row.method) << ',' << Number(l.meanSad, "%.3f")
        << ',' << Number(l.sadExcessPercent, "%.4f") << ',' << Number(l.psnr, "%.4f") << ','
        << Number(l.psnrLoss, "%.4f") << ',' << Number(l.vectorsExactPercent, "%.3f") << ','
        << Number(l.sadsExactPercent, "%.3f") << ','
        << (std::isnan(l.checksPerBlock) ? std::string() : Number(l.checksPerBlock, "%.3f"))
        << ',' << Number(l.seconds, "%.6f") << '\n';
  }
  return csv.str();
}
