/*
 * Adds the run parameters and the clip size to a CLI11 parser, then checks the size. The size
 * arrives as plain text, so ReadClipSize has to fill the ClipOptions before ClipSizeProblem can
 * judge its numbers; both return a message, empty when there is nothing to report.
 */
#include "pipeline/run_options.h"

#include <algorithm>
#include <cstdio>

#include <CLI/CLI.hpp>

void AddRunParameterOptions(CLI::App& app, RunParameters& parameters) {
  app.add_option("-b,--block", parameters.blockSize, "Block size: a power of two, 1 to 256")
      ->capture_default_str();
  app.add_option("-r,--range", parameters.searchRange, "Search range: 0 to 1024 pixels")
      ->capture_default_str();
}

void AddClipSizeOption(CLI::App& app, std::string& sizeText) {
  app.add_option("--size", sizeText, "WxH of a raw .yuv clip (8-bit 4:2:0)");
}

bool ParseIntegerPair(const std::string& text, char separator, int& first, int& second) {
  // Catches text after the second number: "352x288" converts two items and passes, "352x288p"
  // converts a third into tail and fails.
  char tail = 0;
  const std::string format = std::string("%d") + separator + "%d%c";
  return std::sscanf(text.c_str(), format.c_str(), &first, &second, &tail) == 2;
}

std::string ReadClipSize(const std::string& sizeText, ClipOptions& clip) {
  if (!sizeText.empty() && !ParseIntegerPair(sizeText, 'x', clip.rawWidth, clip.rawHeight))
    return "--size takes WxH, such as 352x288";
  return std::string();
}

std::string ClipSizeProblem(bool sizeGiven, const ClipOptions& clip,
                            const std::vector<std::string>& inputs) {
  if (!sizeGiven) return std::string();
  if (std::none_of(inputs.begin(), inputs.end(), IsRawYuvPath))
    return "--size applies to raw .yuv clips only";
  // ParseIntegerPair lets "0x288" or "-4x8" through, so the sign is checked here.
  if (clip.rawWidth <= 0 || clip.rawHeight <= 0) return "--size WxH needs two positive numbers";
  return std::string();
}
