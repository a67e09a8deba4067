/*
 * Loads and saves per-pixel motion as .flo files and scores a block field against it.
 * MeasureAgainstTruth averages the known pixels under each block and compares that mean with the
 * block's vector. It never checks the flow against the images, so FlowSizeProblem belongs between
 * reading and measuring. The file functions report failure as text, and an empty string means
 * success.
 */
#include "pipeline/true_motion.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>

namespace {

constexpr float kFlowTag = 202021.25f;
constexpr float kUnknownAbove = 1e9f;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

bool TrueFlow::Known(size_t i) const {
  return std::isfinite(u[i]) && std::isfinite(v[i]) && std::fabs(u[i]) <= kUnknownAbove &&
         std::fabs(v[i]) <= kUnknownAbove;
}

std::string ReadFlowFile(const std::string& path, TrueFlow& flow) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "cannot read " + path + ": " + std::strerror(errno);
  float tag = 0.0f;
  int32_t size[2] = {0, 0};
  file.read(reinterpret_cast<char*>(&tag), sizeof tag);
  file.read(reinterpret_cast<char*>(size), sizeof size);
  // A short read sets the stream's fail state, so one test covers both reads. The exact comparison
  // works because 202021.25 needs only 20 significant bits and a float holds it exactly.
  if (!file || tag != kFlowTag)
    return path + " is not a .flo file (it does not begin with the tag \"PIEH\")";
  if (size[0] <= 0 || size[1] <= 0 || size[0] > 1 << 15 || size[1] > 1 << 15)
    return path + " gives a size of " + std::to_string(size[0]) + " x " +
           std::to_string(size[1]) + ", not one of 1 to 32768 each";
  const size_t pixels = static_cast<size_t>(size[0]) * static_cast<size_t>(size[1]);
  std::vector<float> pairs(2 * pixels);
  file.read(reinterpret_cast<char*>(pairs.data()),
            static_cast<std::streamsize>(pairs.size() * sizeof(float)));
  if (static_cast<size_t>(file.gcount()) != pairs.size() * sizeof(float))
    return path + " ends before its " + std::to_string(size[0]) + " x " +
           std::to_string(size[1]) + " motion vectors";
  // The flow is first touched here, so each error returned above leaves the caller's old one as it
  // was.
  flow.width = size[0];
  flow.height = size[1];
  flow.u.resize(pixels);
  flow.v.resize(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    flow.u[i] = pairs[2 * i];
    flow.v[i] = pairs[2 * i + 1];
  }
  return std::string();
}

std::string WriteFlowFile(const std::string& path, const TrueFlow& flow) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const int32_t size[2] = {flow.width, flow.height};
  file.write(reinterpret_cast<const char*>(&kFlowTag), sizeof kFlowTag);
  file.write(reinterpret_cast<const char*>(size), sizeof size);
  // Counts by u alone: v must be as long, and both must hold width x height entries to agree with
  // the header just written.
  for (size_t i = 0; i < flow.u.size(); ++i) {
    const float pair[2] = {flow.u[i], flow.v[i]};
    file.write(reinterpret_cast<const char*>(pair), sizeof pair);
  }
  // Closing flushes buffered bytes and can still fail, so the state is tested after it. A failed
  // open shows up there too, since writes to a failed stream do nothing.
  file.close();
  return file ? std::string() : "cannot write " + path;
}

std::string FlowSizeProblem(const std::string& path, const TrueFlow& flow, int width,
                            int height) {
  if (flow.width == width && flow.height == height) return std::string();
  return path + " holds the motion of " + std::to_string(flow.width) + " x " +
         std::to_string(flow.height) + " pixels, the images are " + std::to_string(width) +
         " x " + std::to_string(height);
}

TruthMeasure MeasureAgainstTruth(const TrueFlow& flow, const std::vector<BlockVector>& field,
                                 const RunParameters& parameters) {
  TruthMeasure measure;
  const int block = parameters.blockSize;
  const double sign = parameters.direction == 2 ? -1.0 : 1.0;
  double endpointSum = 0.0, angleSum = 0.0;
  for (const BlockVector& b : field) {
    double sumU = 0.0, sumV = 0.0;
    size_t known = 0;
    for (int y = b.y; y < b.y + block && y < flow.height; ++y)
      for (int x = b.x; x < b.x + block && x < flow.width; ++x) {
        const size_t i = static_cast<size_t>(y) * static_cast<size_t>(flow.width) +
                         static_cast<size_t>(x);
        if (!flow.Known(i)) continue;
        sumU += flow.u[i];
        sumV += flow.v[i];
        ++known;
      }
    // The three lists get an entry for this block too, which keeps their index i in step with
    // field[i], while the sums and knownBlocks pass it over.
    if (known == 0) {
      const double unknown = std::numeric_limits<double>::quiet_NaN();
      measure.endpointErrors.push_back(unknown);
      measure.trueU.push_back(unknown);
      measure.trueV.push_back(unknown);
      continue;
    }
    const double trueU = sumU / static_cast<double>(known);
    const double trueV = sumV / static_cast<double>(known);
    measure.trueU.push_back(trueU);
    measure.trueV.push_back(trueV);
    const double u = sign * PixelsOfSteps(b.dx, parameters);
    const double v = sign * PixelsOfSteps(b.dy, parameters);
    const double endpoint = std::hypot(u - trueU, v - trueV);
    // The added 1 is the third component of both vectors and keeps the root at 1 or more even
    // without motion. A vector (1, 0) against a true (0, 0) gives 1 / sqrt(2), so 45 degrees, with
    // an endpoint error of 1.
    const double cosine = (u * trueU + v * trueV + 1.0) /
                          std::sqrt((u * u + v * v + 1.0) * (trueU * trueU + trueV * trueV + 1.0));
    measure.endpointErrors.push_back(endpoint);
    endpointSum += endpoint;
    // Rounding can push the cosine just past 1, where acos would give NaN.
    angleSum += std::acos(std::fmin(1.0, std::fmax(-1.0, cosine))) * 180.0 / kPi;
    ++measure.knownBlocks;
  }
  // With no known block, dividing by NaN makes both means NaN, so they cannot pass for a perfect
  // 0.
  const double count = measure.knownBlocks == 0 ? std::nan("") : measure.knownBlocks;
  measure.meanEndpointError = endpointSum / count;
  measure.meanAngularError = angleSum / count;
  return measure;
}
