// The exact search and every heuristic on the same pairs, and what each
// heuristic loses against the exact answer: quenby-batch --compare's table
// and the Python module's compare().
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
  };
  // Per pair and method, in the order they ran.
  const std::vector<Row>& Rows() const { return rows_; }
  // The methods of the table, exact first.
  const std::vector<SearchMethod>& Methods() const { return methods_; }
  // The means over the pairs added, as the table shows them; the SAD excess
  // is that of the method's mean SAD over the exact search's.
  MethodLoss MeanOf(SearchMethod method) const;
  int PairCount() const { return pairs_; }

 private:
  double ExactMeanSad() const;
  RunParameters parameters_;
  std::vector<SearchMethod> methods_;  // exact first
  std::vector<SearcherCarry> carries_;  // per heuristic
  std::vector<Row> rows_;
  int pairs_ = 0;
};

#endif  // QUENBY_PIPELINE_METHOD_COMPARISON_H
