// FFmpeg's mestimate filter, run through libavfilter on 8-bit grey frames:
// the reference the heuristics' vectors are held against, and the speed
// they are measured against.
#ifndef QUENBY_TESTS_METHODS_MESTIMATE_FILTER_H
#define QUENBY_TESTS_METHODS_MESTIMATE_FILTER_H

#include <cstdint>
#include <string>
#include <vector>

#include "methods/methods.h"

struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;

class MestimateFilter {
 public:
  MestimateFilter() = default;
  MestimateFilter(const MestimateFilter&) = delete;
  MestimateFilter& operator=(const MestimateFilter&) = delete;
  ~MestimateFilter();

  // A graph buffer -> mestimate -> buffersink for width x height grey frames.
  // Returns an empty string, or why the graph could not be made.
  std::string Open(const std::string& method, int block, int range, int width, int height);

  // Sends the next frame (width x height bytes, rows back to back).
  std::string Push(const uint8_t* plane);
  // Tells the filter no frame follows.
  std::string Finish();
  // The next frame the filter gives back, as the field of its blocks searched
  // in the frame after it: one vector per whole block, raster order. False
  // when no frame is ready.
  bool Pull(std::vector<MethodVector>& field);

 private:
  void Close();

  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVFrame* output_ = nullptr;
  int64_t next_pts_ = 0;
  int block_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// The fields the filter finds in a sequence: field k holds the blocks of
// frame k searched in frame k + 1. Empty with `error` set when it cannot run.
std::vector<std::vector<MethodVector>> MestimateFields(
    const std::string& method, int block, int range, int width, int height,
    const std::vector<const uint8_t*>& frames, std::string& error);

#endif  // QUENBY_TESTS_METHODS_MESTIMATE_FILTER_H
