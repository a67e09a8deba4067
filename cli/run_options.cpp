/*
 * Registers command-line options with CLI11 and turns their texts into run and clip settings.
 * Block size and range are bound straight to their fields, while method, precision, cost and clip
 * size are bound to strings that the matching Read functions convert once parsing has filled them.
 * CLI11 keeps references to the bound variables, so they must outlive the parse. Each reader
 * reports through its returned string, where empty means success. The two-number options share one
 * pair parser that tells bad form from overflow.
 */
#include "cli/run_options.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <system_error>

#include <CLI/CLI.hpp>

void AddRunParameterOptions(CLI::App& app, RunParameters& parameters) {
  // The help shows whatever default the field holds at this moment, so a caller wanting other
  // defaults must set them before this call.
  app.add_option("-b,--block", parameters.blockSize, "Block size: a power of two, 1 to 256")
      ->capture_default_str();
  app.add_option("-r,--range", parameters.searchRange, "Search range: 0 to 1024 pixels")
      ->capture_default_str();
}

CLI::Option* AddMethodOption(CLI::App& app, std::string& methodText) {
  // Filled in before the option is added, because capture_default_str() takes the string's present
  // value for the help. A text the caller has already set is kept.
  if (methodText.empty()) methodText = SearchMethodName(SearchMethod::kExact);
  return app
      .add_option("--method", methodText,
                  "The search: exact (the engine's) or a heuristic: " + SearchMethodNames())
      ->capture_default_str();
}

std::string ReadSearchMethod(const std::string& methodText, SearchMethod& method) {
  if (ParseSearchMethod(methodText, method)) return std::string();
  return "--method takes one of " + SearchMethodNames() + ", not \"" + methodText + "\"";
}

void AddPrecisionOptions(CLI::App& app, std::string& precisionText, std::string& costText) {
  if (precisionText.empty()) precisionText = "full";
  if (costText.empty()) costText = "sad";
  app.add_option("--precision", precisionText,
                 "full, half or quarter pixel: the exact search over every fractional "
                 "position (H.264 interpolation); heuristics refine the codec's way")
      ->capture_default_str();
  app.add_option("--cost", costText,
                 "What a match costs: sad, ssd or satd (4 x 4 Hadamard, blocks of 4 and more)")
      ->capture_default_str();
}

std::string ReadPrecisionAndCost(const std::string& precisionText, const std::string& costText,
                                 RunParameters& parameters) {
  // Precision is judged first: when both texts are bad, only this message is returned and the cost
  // is not looked at.
  if (!ParsePrecision(precisionText, parameters.precision))
    return "--precision takes full, half or quarter, not \"" + precisionText + "\"";
  if (!ParseCost(costText, parameters.cost))
    return "--cost takes sad, ssd or satd, not \"" + costText + "\"";
  return std::string();
}

void AddClipSizeOption(CLI::App& app, std::string& sizeText) {
  app.add_option("--size", sizeText, "WxH of a raw .yuv clip (8-bit 4:2:0)");
}

namespace {

enum class PairReading { kRead, kMalformed, kOutOfRange };

// One int from the whole of `text`: digits, after an optional minus sign.
PairReading ReadInteger(const std::string& text, int& value) {
  const char* end = text.data() + text.size();
  const std::from_chars_result read = std::from_chars(text.data(), end, value);
  // On overflow from_chars still moves past all the digits, so 99999999999 is out of range, while
  // 99999999999z stops short of the end and is malformed.
  if (read.ec == std::errc::result_out_of_range && read.ptr == end) return PairReading::kOutOfRange;
  return read.ec == std::errc() && read.ptr == end && !text.empty() ? PairReading::kRead
                                                                    : PairReading::kMalformed;
}

PairReading ReadPair(const std::string& text, char separator, int& first, int& second,
                     std::string& outOfRange) {
  // Splits at the first separator only. With ':' the text "1:2:3" gives "1" and "2:3", and the
  // second part is then malformed.
  const size_t split = text.find(separator);
  if (split == std::string::npos) return PairReading::kMalformed;
  const std::string parts[2] = {text.substr(0, split), text.substr(split + 1)};
  int values[2] = {0, 0};
  PairReading outcome = PairReading::kRead;
  for (int i = 0; i < 2; ++i) {
    const PairReading read = ReadInteger(parts[i], values[i]);
    // Bad form outranks overflow, so the loop goes on after an overflowing first number:
    // "99999999999xabc" is malformed. If both numbers overflow, the first is the one reported.
    if (read == PairReading::kMalformed) return read;
    if (read == PairReading::kOutOfRange && outcome == PairReading::kRead) {
      outcome = read;
      outOfRange = parts[i];
    }
  }
  // Written only when both parts were read, so a failure never leaves the caller with half a pair.
  if (outcome == PairReading::kRead) {
    first = values[0];
    second = values[1];
  }
  return outcome;
}

}  // namespace

bool ParseIntegerPair(const std::string& text, char separator, int& first, int& second) {
  std::string outOfRange;
  return ReadPair(text, separator, first, second, outOfRange) == PairReading::kRead;
}

std::string ReadIntegerPair(const std::string& option, const std::string& text, char separator,
                            const std::string& form, int& first, int& second) {
  std::string outOfRange;
  switch (ReadPair(text, separator, first, second, outOfRange)) {
    case PairReading::kRead: return std::string();
    case PairReading::kOutOfRange:
      return option + " " + text + ": " + outOfRange + " is out of range (" +
             std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX) + ")";
    case PairReading::kMalformed: break;
  }
  return option + " takes " + form;
}

std::string ReadClipSize(const std::string& sizeText, ClipOptions& clip) {
  if (sizeText.empty()) return std::string();
  // Checks form and int range only: "0x-5" is accepted here and refused by ClipSizeProblem.
  return ReadIntegerPair("--size", sizeText, 'x', "WxH, such as 352x288", clip.rawWidth,
                         clip.rawHeight);
}

std::string ClipSizeProblem(bool sizeGiven, const ClipOptions& clip,
                            const std::vector<std::string>& inputs) {
  if (!sizeGiven) return std::string();
  // One raw .yuv input among several is enough; with an empty list none_of is true, so a given
  // size is refused.
  if (std::none_of(inputs.begin(), inputs.end(), IsRawYuvPath))
    return "--size applies to raw .yuv clips only";
  if (clip.rawWidth <= 0 || clip.rawHeight <= 0) return "--size WxH needs two positive numbers";
  return std::string();
}
