// A clip's figures pair by pair, as quenby-batch's results hold them
// (sequence.csv the duration and PSNR, each pair's field.csv its SADs and
// vectors) and the viewer's chart plots them: one definition for both, so
// that they agree.
#ifndef QUENBY_PIPELINE_PAIR_FIGURES_H
#define QUENBY_PIPELINE_PAIR_FIGURES_H

#include <string>

#include "pipeline/run_record.h"

struct PairFigures {
  int pair = 0;           // frames pair and pair + 1
  double seconds = 0.0;   // the run's span
  float psnr = -1.0f;     // of the prediction; -1 when it has no error at all
  // The whole blocks' mean SAD; negative when the record holds no SADs.
  double meanSad = -1.0;
  // The share of whole blocks whose vector is not (0, 0), 0 to 1.
  double movedShare = 0.0;
};

PairFigures FiguresOfPair(int pair, const RunRecord& record);

// sequence.csv's first line, and the row of one pair (its duration and
// PSNR, "inf" without error), each ending in a line break. The pair's
// mean SAD and moved share are field.csv's, in its pair folder.
std::string SequenceCsvHeader();
std::string SequenceCsvRow(const PairFigures& figures);

#endif  // QUENBY_PIPELINE_PAIR_FIGURES_H
