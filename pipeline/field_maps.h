// Maps of a field, one value per block: its SAD, its vector's length, the
// work the search spent on it, or how far a heuristic's SAD lies above the
// exact one (its misses). A translucent colour map over an image
// with a colour bar (sad.png, work.png), and the colours the viewer's
// overlays share. Window-free.
#ifndef QUENBY_PIPELINE_FIELD_MAPS_H
#define QUENBY_PIPELINE_FIELD_MAPS_H

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "pipeline/vector_art.h"

// kTruthError: each block's endpoint error against the true motion (the
// viewer's overlay, once a true motion is open).
enum class FieldMap { kNone, kSad, kVectorLength, kWork, kMisses, kTruthError };

// What the viewer's overlay and the files say where the engine did not
// count the work.
constexpr const char* kWorkNotCounted = "not counted";
// What the misses map says while the exact search is the method: it
// misses nothing, and there is no second field to compare with.
constexpr const char* kNoMissesToShow = "none: the exact search is chosen";
// What the error against the true motion says before one is opened.
constexpr const char* kNoTrueMotion = "open a true motion first";

// Per block of the field: its vector's length in pixels.
std::vector<double> VectorLengths(const std::vector<BlockVector>& field);
template <typename T>
std::vector<double> AsValues(const std::vector<T>& values) {
  return std::vector<double>(values.begin(), values.end());
}

// A colour map from dark blue (0) through green to yellow and white (1).
VectorColour HeatColour(double unit);

// The image with each block tinted by its value (scaled between the
// smallest and the largest), the strips outside the blocks dimmed, and a
// colour bar at the right edge labelled with both ends. With no values
// (work not counted) the image is dimmed and says "not counted".
std::vector<unsigned char> RenderBlockMap(const unsigned char* rgb, int width, int height,
                                          const std::vector<BlockVector>& field, int blockSize,
                                          const std::vector<double>& values);

// The blend of one pixel with a map colour, as overlays make it.
inline unsigned char TintByte(unsigned char picture, unsigned char colour) {
  return static_cast<unsigned char>((picture * 2 + colour * 3) / 5);
}

// A value as a short label: 950, 12.5k, 3.2M.
std::string ShortNumber(double value);

#endif  // QUENBY_PIPELINE_FIELD_MAPS_H
