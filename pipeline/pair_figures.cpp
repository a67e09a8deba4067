/*
 * Reduces a run record to a pair's figures and prints duration and PSNR as a CSV row, whose
 * columns must stay in the header's order.
 */
#include "pipeline/pair_figures.h"

#include <sstream>

PairFigures FiguresOfPair(int pair, const RunRecord& record) {
  PairFigures figures;
  figures.pair = pair;
  figures.seconds = record.run.seconds;
  figures.psnr = record.psnr;
  const auto& field = record.run.field;
  // Without SADs meanSad keeps its -1, distinct from a true mean of 0.
  if (!record.sads.empty()) {
    double total = 0.0;
    for (const int64_t sad : record.sads) total += static_cast<double>(sad);
    figures.meanSad = total / static_cast<double>(record.sads.size());
  }
  size_t moved = 0;
  // Each test adds 0 or 1: two moved vectors among four give 0.5.
  for (const BlockVector& v : field) moved += v.dx != 0 || v.dy != 0;
  figures.movedShare = field.empty() ? 0.0 : static_cast<double>(moved) / field.size();
  return figures;
}

std::string SequenceCsvHeader() { return "pair,duration_s,psnr_db\n"; }

std::string SequenceCsvRow(const PairFigures& figures) {
  std::ostringstream row;
  row << figures.pair << ',' << figures.seconds << ',';
  if (figures.psnr == -1.0f)
    row << "inf";
  else
    row << figures.psnr;
  row << '\n';
  return row.str();
}
