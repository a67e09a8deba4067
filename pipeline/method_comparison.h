// The exact search and every heuristic on the same pairs, and what each
// heuristic loses against the exact answer: quenby-batch --compare's table
// and the Python module's compare(). At half or quarter precision the exact
// answer is the exact fractional search, and the others are whole-pixel
// searches refined the codec's way: "exact+refine", "tss+refine", ...
// Every figure is under the parameters' cost.
#ifndef QUENBY_PIPELINE_METHOD_COMPARISON_H
#define QUENBY_PIPELINE_METHOD_COMPARISON_H

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "methods/methods.h"
#include "pipeline/method_loss.h"
#include "pipeline/pipeline.h"
#include "pipeline/true_motion.h"

// A heuristic's searcher for pair k of a sequence: the same one from pair to
// pair while the pairs follow each other, so that the methods predicting
// from earlier pairs have them; a skipped pair starts afresh.
class SearcherCarry {
 public:
  MethodSearcher* For(const RunParameters& parameters, int pair);

 private:
  std::unique_ptr<MethodSearcher> searcher_;
  int lastPair_ = -2;
};

class MethodComparison {
 public:
  explicit MethodComparison(const RunParameters& parameters);

  // Measures every method's field against this true motion too (one more
  // column each); null for none. The caller keeps it alive.
  void SetTruth(const TrueFlow* truth) { truth_ = truth; }

  // Runs the exact search and every heuristic on pair k (frames k, k + 1)
  // with `engine`. The buffers' prediction and error are overwritten.
  void AddPair(quenby::MotionEngine& engine, const PipelineBuffers& buffers, int pair);

  // One line per method, means over the pairs added.
  void PrintTable(std::ostream& out) const;
  nlohmann::ordered_json Json() const;
  // compare.csv: one row per pair and method.
  std::string Csv() const;

  struct Row {
    int pair;
    SearchMethod method;
    MethodLoss loss;
    size_t entry = 0;  // index into Names()
  };
  // Per pair and method, in the order they ran.
  const std::vector<Row>& Rows() const { return rows_; }
  // The methods of the table, exact first (at half or quarter precision the
  // exact search twice: exact, then refined).
  const std::vector<SearchMethod>& Methods() const { return methods_; }
  // The names of the table's rows, in the order of Methods().
  const std::vector<std::string>& Names() const { return names_; }
  // The means over the pairs added, as the table shows them; the cost excess
  // is that of the method's mean cost over the exact search's.
  MethodLoss MeanOf(size_t entry) const;
  MethodLoss MeanOf(SearchMethod method) const;
  int PairCount() const { return pairs_; }
  const RunParameters& Parameters() const { return parameters_; }

 private:
  double ExactMeanSad() const;
  RunParameters parameters_;
  std::vector<SearchMethod> methods_;  // exact first
  std::vector<bool> refined_;          // the entry refines whole-pixel vectors
  std::vector<std::string> names_;
  std::vector<SearcherCarry> carries_;  // per heuristic
  std::vector<Row> rows_;
  const TrueFlow* truth_ = nullptr;
  int pairs_ = 0;
};

// "SAD", "SSD" or "SATD", as tables head their columns.
std::string CostTitle(quenby::Cost cost);

#endif  // QUENBY_PIPELINE_METHOD_COMPARISON_H
