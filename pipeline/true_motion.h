// The true motion of a pair, where it is known (Middlebury's .flo files), and
// how far a field's vectors lie from it: per block, the endpoint error
// against the mean true motion over the block's known pixels; over the
// field, the mean endpoint and angular errors.
//
// Direction: a flow holds, per pixel of frame 1, where it moves in frame 2.
// A block vector of direction 2 points from a block of image 2 to its match
// in image 1, so the motion it stands for is its negation; one of direction 1
// points from image 1 to image 2 and stands for itself. A perfect
// translation thus gives 0 either way.
#ifndef QUENBY_PIPELINE_TRUE_MOTION_H
#define QUENBY_PIPELINE_TRUE_MOTION_H

#include <string>
#include <vector>

#include "pipeline/pipeline.h"

struct TrueFlow {
  int width = 0;
  int height = 0;
  std::vector<float> u, v;  // row after row
  // Whether pixel i's motion is known: both components finite and at most 1e9.
  bool Known(size_t i) const;
};

// Reads a .flo file: "PIEH" (the float 202021.25), int32 width and height,
// then (u, v) float32 per pixel, little-endian. Returns why it cannot, or an
// empty string.
std::string ReadFlowFile(const std::string& path, TrueFlow& flow);

// Writes one, for tests and tools; an empty string or why it failed.
std::string WriteFlowFile(const std::string& path, const TrueFlow& flow);

// Why a flow of this size does not describe images of that size, or empty.
std::string FlowSizeProblem(const std::string& path, const TrueFlow& flow, int width,
                            int height);

struct TruthMeasure {
  // Per block of the field: the endpoint error in pixels, NaN where the
  // block holds no known pixel.
  std::vector<double> endpointErrors;
  // Per block: the mean true motion over its known pixels, in pixels from
  // image 1 to image 2; NaN where it holds none.
  std::vector<double> trueU, trueV;
  double meanEndpointError = 0.0;  // over the blocks with a known motion
  double meanAngularError = 0.0;   // degrees, Middlebury's (u, v, 1) angle
  size_t knownBlocks = 0;
};

// The field (steps of the parameters' precision) against the flow.
TruthMeasure MeasureAgainstTruth(const TrueFlow& flow, const std::vector<BlockVector>& field,
                                 const RunParameters& parameters);

#endif  // QUENBY_PIPELINE_TRUE_MOTION_H
