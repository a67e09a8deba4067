/*
 * Compares block-matching search methods on the same picture pairs and reports how far they fall
 * behind the exact search. The constructor fixes the list of entries, and adding a pair runs the
 * exact search first, then the other entries, and appends one row per entry with its loss against
 * that exact run. The heuristic searchers are carried from one pair to the next, so pairs are to
 * be added in ascending order without gaps for the carry to take effect. The table and the JSON
 * average the stored rows when they are called, while the CSV writes the rows pair by pair.
 */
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
  const bool heuristic = parameters.method != SearchMethod::kExact;
  std::unique_ptr<MethodSearcher> searcher;
  // A copy is made on each call, so that every repeat starts from the state the first run started
  // from. A null `before` gives a searcher without history.
  if (heuristic)
    searcher = std::make_unique<MethodSearcher>(
        before ? *before
               : MethodSearcher(parameters.method, parameters.blockSize, parameters.searchRange,
                                parameters.cost));
  // Between pixels the refinement is part of the search: the whole run times both.
  if (!heuristic || parameters.precision != quenby::Precision::full) {
    RunRequests requests;
    // Null for the exact search, which leaves the work to the engine.
    requests.searcher = searcher.get();
    FrameRun run;
    RunFullFrame(engine, buffers, parameters, requests, &run);
    return run.searchSeconds;
  }
  // The clock starts after the searcher has been copied, so the copy is not charged to the search.
  const auto start = std::chrono::steady_clock::now();
  SearchPlanes(*searcher, buffers.grey1, buffers.grey2, buffers.width, buffers.height,
               parameters.direction);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first run gives the field and the measures; the two repeats can only lower its time. Runs of
// 12, 9 and 10 ms are reported as 9 ms.
MethodRun Run(quenby::MotionEngine& engine, const PipelineBuffers& buffers,
              const RunParameters& parameters, MethodSearcher* searcher) {
  std::unique_ptr<MethodSearcher> before;
  // Must be copied before the run below, which moves the carried state on; a later copy would time
  // a search that already knows this pair.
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
  // Tested before the zero divisor: 0 against 0 is no excess, while 2 against 0 is infinite.
  // Otherwise 110 against 100 gives 10.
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
      // Keeps the last infinite or NaN value, which counts only if no finite one is ever added.
      other = value;
    }
  }
  // 30, inf and 40 give 35; inf and inf give inf; with nothing added the result is 0.
  double Value() const { return count > 0 ? sum / count : other; }
};

// `format` must take exactly one double. NaN, a value that does not apply, prints as a dash.
std::string Number(double value, const char* format) {
  if (std::isnan(value)) return "-";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// JSON has no notation for infinity or NaN, so both become null.
nlohmann::ordered_json JsonNumber(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

MethodSearcher* SearcherCarry::For(const RunParameters& parameters, int pair) {
  // History is kept only for the pair right after the last one: 4 then 5 share a searcher, while 7
  // after 5, or 5 again, starts afresh. A kept searcher ignores `parameters`, which are read only
  // when one is built. The carry owns the result, and a later call may replace it.
  if (!searcher_ || pair != lastPair_ + 1)
    searcher_ = std::make_unique<MethodSearcher>(parameters.method, parameters.blockSize,
                                                 parameters.searchRange, parameters.cost);
  lastPair_ = pair;
  return searcher_.get();
}

MethodComparison::MethodComparison(const RunParameters& parameters) : parameters_(parameters) {
  parameters_.refine = false;
  const bool fractional = parameters.precision != quenby::Precision::full;
  // Entry 0 must stay the unrefined exact search: AddPair takes it as the baseline, and
  // ExactMeanSad picks its rows by that index.
  methods_.push_back(SearchMethod::kExact);
  refined_.push_back(false);
  // At fractional precision the exact method is listed twice, so the entry index, not the method,
  // identifies a row.
  if (fractional) {
    methods_.push_back(SearchMethod::kExact);
    refined_.push_back(true);
  }
  for (SearchMethod method : HeuristicMethods()) {
    methods_.push_back(method);
    refined_.push_back(fractional);
  }
  for (size_t i = 0; i < methods_.size(); ++i)
    names_.push_back(std::string(SearchMethodName(methods_[i])) + (refined_[i] ? "+refine" : ""));
  // Carries share the index of `methods_`, `refined_` and `names_`, so no two entries mix their
  // histories.
  carries_.resize(methods_.size());
}

void MethodComparison::AddPair(quenby::MotionEngine& engine, const PipelineBuffers& buffers,
                               int pair) {
  RunParameters parameters = parameters_;
  parameters.method = SearchMethod::kExact;
  // `parameters` is captured by reference, so the measure sees the method and refinement set for
  // the current entry. Without a truth field the loss passes through unchanged.
  const auto withTruth = [this, &parameters](MethodLoss loss, const MethodRun& run) {
    if (truth_ == nullptr) return loss;
    const TruthMeasure measure = MeasureAgainstTruth(*truth_, run.field, parameters);
    loss.endpointError = measure.meanEndpointError;
    loss.angularError = measure.meanAngularError;
    return loss;
  };
  const MethodRun exact = Run(engine, buffers, parameters, nullptr);
  // The baseline is compared with itself, so its row is built the same way as the others.
  rows_.push_back({pair, SearchMethod::kExact, withTruth(LossAgainst(exact, exact), exact), 0});
  for (size_t i = 1; i < methods_.size(); ++i) {
    parameters.method = methods_[i];
    parameters.refine = refined_[i];
    // A refined exact entry has no searcher either, and so carries nothing between pairs.
    MethodSearcher* searcher =
        methods_[i] == SearchMethod::kExact ? nullptr : carries_[i].For(parameters, pair);
    const MethodRun run = Run(engine, buffers, parameters, searcher);
    rows_.push_back({pair, methods_[i], withTruth(LossAgainst(exact, run), run), i});
  }
  ++pairs_;
}

double MethodComparison::ExactMeanSad() const {
  double sum = 0.0;
  int count = 0;
  for (const Row& row : rows_) {
    if (row.entry != 0) continue;
    sum += row.loss.meanSad;
    ++count;
  }
  return count == 0 ? 0.0 : sum / count;
}

// The first match wins: at fractional precision the exact method gives entry 0, not its refined
// twin. A method not in the list gives a default MethodLoss.
MethodLoss MethodComparison::MeanOf(SearchMethod method) const {
  for (size_t i = 0; i < methods_.size(); ++i)
    if (methods_[i] == method) return MeanOf(i);
  return MethodLoss();
}

MethodLoss MethodComparison::MeanOf(size_t entry) const {
  // These four may hold values that are not finite, and one infinite PSNR in a plain sum would
  // swallow the whole mean.
  FiniteMean psnr, psnrLoss, endpoint, angle;
  MethodLoss mean;
  int count = 0;
  for (const Row& row : rows_) {
    if (row.entry != entry) continue;
    const MethodLoss& l = row.loss;
    mean.meanSad += l.meanSad;
    mean.vectorsExactPercent += l.vectorsExactPercent;
    mean.sadsExactPercent += l.sadsExactPercent;
    mean.checksPerBlock += l.checksPerBlock;
    mean.seconds += l.seconds;
    psnr.Add(l.psnr);
    psnrLoss.Add(l.psnrLoss);
    endpoint.Add(l.endpointError);
    angle.Add(l.angularError);
    ++count;
  }
  // Avoids 0 / 0 for an entry without rows.
  const double n = count == 0 ? 1.0 : count;
  mean.meanSad /= n;
  // Taken from the means, not averaged over pairs. With exact means 100 and 300 and a method's 120
  // and 300, this gives 210 against 200, or 5 %, where averaging 20 % and 0 % would give 10 %.
  mean.sadExcessPercent = SadExcessOfMeans(mean.meanSad, ExactMeanSad());
  mean.vectorsExactPercent /= n;
  mean.sadsExactPercent /= n;
  mean.checksPerBlock /= n;
  mean.seconds /= n;
  mean.psnr = psnr.Value();
  mean.psnrLoss = psnrLoss.Value();
  if (truth_ != nullptr) {
    mean.endpointError = endpoint.Value();
    mean.angularError = angle.Value();
  }
  return mean;
}

std::string CostTitle(quenby::Cost cost) {
  std::string title = quenby::cost_name(cost);
  // Correct only for names made of the letters a to z, as in "sad" to "SAD"; a digit or an
  // underscore would turn into another character.
  for (char& c : title) c = static_cast<char>(c - 'a' + 'A');
  return title;
}

namespace {

// Whether the table is the whole-pixel SAD one, whose texts stay as they were.
bool PlainTable(const RunParameters& parameters) {
  return parameters.precision == quenby::Precision::full && parameters.cost == quenby::Cost::sad;
}

}  // namespace

void MethodComparison::PrintTable(std::ostream& out) const {
  if (!PlainTable(parameters_))
    out << "precision: " << quenby::precision_name(parameters_.precision)
        << " pixel, cost: " << quenby::cost_name(parameters_.cost)
        << (parameters_.precision != quenby::Precision::full
                ? "; the loss is against the exact fractional search"
                : "")
        << "\n";
  if (pairs_ > 1) out << "means over " << pairs_ << " pairs\n";
  const std::string cost = CostTitle(parameters_.cost);
  // The suffix "+refine" alone is longer than 6 characters, and it occurs only at fractional
  // precision.
  const int nameWidth = parameters_.precision == quenby::Precision::full ? 6 : 12;
  char line[240];
  std::snprintf(line, sizeof line, "%-*s %10s %11s %10s %10s %14s %11s %13s %10s", nameWidth,
                "method", ("mean " + cost).c_str(), (cost + " excess").c_str(), "PSNR (dB)",
                "loss (dB)", "vectors exact", (cost + "s exact").c_str(), "checks/block",
                "time (ms)");
  out << line;
  if (truth_ != nullptr) {
    // Reuses `line`, so the columns before it must already have been written out.
    std::snprintf(line, sizeof line, " %9s %9s", "EPE (px)", "AE (deg)");
    out << line;
  }
  out << "\n";
  for (size_t entry = 0; entry < methods_.size(); ++entry) {
    const MethodLoss m = MeanOf(entry);
    std::snprintf(line, sizeof line, "%-*s %10s %11s %10s %10s %14s %11s %13s %10s",
                  nameWidth, names_[entry].c_str(), Number(m.meanSad, "%.1f").c_str(),
                  (Number(m.sadExcessPercent, "%.2f") + " %").c_str(),
                  Number(m.psnr, "%.2f").c_str(), Number(m.psnrLoss, "%.2f").c_str(),
                  (Number(m.vectorsExactPercent, "%.1f") + " %").c_str(),
                  (Number(m.sadsExactPercent, "%.1f") + " %").c_str(),
                  Number(m.checksPerBlock, "%.1f").c_str(),
                  Number(1000.0 * m.seconds, "%.2f").c_str());
    out << line;
    if (truth_ != nullptr) {
      std::snprintf(line, sizeof line, " %9s %9s", Number(m.endpointError, "%.3f").c_str(),
                    Number(m.angularError, "%.2f").c_str());
      out << line;
    }
    out << "\n";
  }
  if (PlainTable(parameters_)) return;
  // The ranking under the chosen cost: least mean cost first.
  std::vector<size_t> order(methods_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so entries with equal means keep the table's order. Each comparison goes over all rows
  // again, which is affordable for a short list of methods.
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    return MeanOf(a).meanSad < MeanOf(b).meanSad;
  });
  out << "ranked by mean " << cost << ":";
  for (size_t i = 0; i < order.size(); ++i) out << (i == 0 ? " " : ", ") << names_[order[i]];
  out << "\n";
}

nlohmann::ordered_json MethodComparison::Json() const {
  // Keys name the cost: "mean_sad" for SAD, "mean_ssd" for SSD, ...
  const std::string cost = quenby::cost_name(parameters_.cost);
  nlohmann::ordered_json methods = nlohmann::ordered_json::array();
  for (size_t entry = 0; entry < methods_.size(); ++entry) {
    const MethodLoss m = MeanOf(entry);
    // nlohmann reads a braced list of pairs that start with a string as an object, not as an
    // array.
    methods.push_back({{"method", names_[entry]},
                       {"mean_" + cost, m.meanSad},
                       {cost + "_excess_percent", JsonNumber(m.sadExcessPercent)},
                       {"psnr_db", JsonNumber(m.psnr)},
                       {"psnr_loss_db", JsonNumber(m.psnrLoss)},
                       {"vectors_exact_percent", m.vectorsExactPercent},
                       {cost + "s_exact_percent", m.sadsExactPercent},
                       {"checks_per_block", JsonNumber(m.checksPerBlock)},
                       {"duration_s", m.seconds}});
    if (truth_ != nullptr) {
      methods.back()["mean_endpoint_error"] = JsonNumber(m.endpointError);
      methods.back()["mean_angular_error_deg"] = JsonNumber(m.angularError);
    }
  }
  nlohmann::ordered_json document = {{"pairs", pairs_}};
  // ordered_json keeps the order of insertion, so these keys stand between "pairs" and "methods".
  if (!PlainTable(parameters_)) {
    document["precision"] = quenby::precision_name(parameters_.precision);
    document["cost"] = cost;
  }
  document["methods"] = methods;
  return document;
}

// The excess here is the pair's own, so averaging the column need not give the table's figure.
std::string MethodComparison::Csv() const {
  std::ostringstream csv;
  const std::string cost = quenby::cost_name(parameters_.cost);
  csv << "pair,method,mean_" << cost << "," << cost
      << "_excess_percent,psnr_db,psnr_loss_db,vectors_exact_percent," << cost
      << "s_exact_percent,checks_per_block,duration_s"
      << (truth_ != nullptr ? ",mean_endpoint_error,mean_angular_error_deg" : "") << "\n";
  // The cells must follow the header's order. An undefined check count leaves its cell empty,
  // unlike the dash the other columns get.
  for (const Row& row : rows_) {
    const MethodLoss& l = row.loss;
    csv << row.pair << ',' << names_[row.entry] << ',' << Number(l.meanSad, "%.3f")
        << ',' << Number(l.sadExcessPercent, "%.4f") << ',' << Number(l.psnr, "%.4f") << ','
        << Number(l.psnrLoss, "%.4f") << ',' << Number(l.vectorsExactPercent, "%.3f") << ','
        << Number(l.sadsExactPercent, "%.3f") << ','
        << (std::isnan(l.checksPerBlock) ? std::string() : Number(l.checksPerBlock, "%.3f"))
        << ',' << Number(l.seconds, "%.6f");
    // The same condition as in the header, so that both have the same number of columns.
    if (truth_ != nullptr)
      csv << ',' << Number(l.endpointError, "%.4f") << ',' << Number(l.angularError, "%.4f");
    csv << '\n';
  }
  return csv.str();
}
