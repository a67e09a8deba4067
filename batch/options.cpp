#include "batch/options.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <CLI/CLI.hpp>

namespace {

const char* const kDescription =
    "quenby-batch: the viewer's block motion estimation without a window.\n"
    "  quenby-batch [options] IMAGE1 IMAGE2     one pair\n"
    "  quenby-batch [options] --sequence F1 F2 ...   every consecutive pair\n"
    "  quenby-batch [options] CLIP              every consecutive pair of a clip";

// Two integers separated by `separator` and nothing else.
bool ParsePair(const std::string& text, char separator, int& first, int& second) {
  char tail = 0;
  const std::string format = std::string("%d") + separator + "%d%c";
  return std::sscanf(text.c_str(), format.c_str(), &first, &second, &tail) == 2;
}

struct RawTexts {
  std::string blockAt, frames, size, shard;
  bool levelsGiven = false;
};

// Every check that needs no file. Returns the message of the first problem.
std::string Check(const BatchOptions& o, const RawTexts& raw, bool thresholdGiven) {
  if (const char* problem = RunParameterProblem(o.parameters)) return problem;
  if (o.inputs.empty()) return "no input: give IMAGE1 IMAGE2, --sequence F1 F2 ..., or a clip";
  if (!o.sequence && o.inputs.size() != 2)
    return "give two images, or --sequence for more than two";
  if (o.blockAt) {
    if (o.sequence) return "--block-at runs one block of one pair, not a sequence";
    if (!o.outFolder.empty() || o.verify || o.stats || o.parameters.smooth || thresholdGiven)
      return "--block-at runs one block: it does not go with --out, --verify, --stats, "
             "--smooth or --threshold";
    if (o.blockAtX < 0 || o.blockAtY < 0) return "--block-at X,Y must not be negative";
  }
  if (raw.levelsGiven && !o.blockAt) return "--levels needs --block-at";
  if (o.verify && o.parameters.threshold != 0.0f)
    return "--verify compares every block with the exhaustive search, so it needs "
           "--threshold 0";
  if (!o.sequence && (o.hasFrames || !raw.shard.empty()))
    return "--frames and --shard apply to sequences and clips";
  if (o.hasFrames && (o.firstFrame < 0 || o.lastFrame <= o.firstFrame))
    return "--frames A:B needs 0 <= A < B";
  if (o.shardCount < 1 || o.shardIndex < 1 || o.shardIndex > o.shardCount)
    return "--shard I/N needs 1 <= I <= N";
  const bool anyRaw = std::any_of(o.inputs.begin(), o.inputs.end(), IsRawYuvPath);
  if (!raw.size.empty() && !anyRaw) return "--size applies to raw .yuv clips only";
  if (!raw.size.empty() && (o.clip.rawWidth <= 0 || o.clip.rawHeight <= 0))
    return "--size WxH needs two positive numbers";
  return std::string();
}

// Values CLI11 reads as text, turned into numbers; false names the option.
std::string ReadTexts(const RawTexts& raw, BatchOptions& o) {
  if (!raw.blockAt.empty() && !ParsePair(raw.blockAt, ',', o.blockAtX, o.blockAtY))
    return "--block-at takes X,Y, such as 120,64";
  o.blockAt = !raw.blockAt.empty();
  if (!raw.frames.empty() && !ParsePair(raw.frames, ':', o.firstFrame, o.lastFrame))
    return "--frames takes A:B, such as 0:49";
  o.hasFrames = !raw.frames.empty();
  if (!raw.size.empty() && !ParsePair(raw.size, 'x', o.clip.rawWidth, o.clip.rawHeight))
    return "--size takes WxH, such as 352x288";
  if (!raw.shard.empty() && !ParsePair(raw.shard, '/', o.shardIndex, o.shardCount))
    return "--shard takes I/N, such as 2/8";
  return std::string();
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err) {
  ParsedCommandLine parsed;
  BatchOptions& o = parsed.options;
  RawTexts raw;
  std::string format = "text";

  CLI::App app(kDescription, "quenby-batch");
  app.failure_message(CLI::FailureMessage::help);
  app.add_option("inputs", o.inputs, "Image files, or one clip");
  app.add_option("-b,--block", o.parameters.blockSize, "Block size: a power of two, 1 to 256")
      ->capture_default_str();
  app.add_option("-r,--range", o.parameters.searchRange, "Search range: 0 to 1024 pixels")
      ->capture_default_str();
  app.add_option("--direction", o.parameters.direction,
                 "2: blocks of image 2 searched in image 1 (as the viewer); 1: the reverse")
      ->capture_default_str();
  CLI::Option* threshold =
      app.add_option("--threshold", o.parameters.threshold,
                     "Low-texture threshold: blocks of image 1 whose deviation, rescaled to 0..255, is below it keep (0, 0) unsearched")
          ->capture_default_str();
  app.add_flag("--smooth", o.parameters.smooth,
               "Vector-median smoothing of the field before the prediction");
  app.add_option("--block-at", raw.blockAt,
                 "X,Y: match only the block holding pixel (X, Y), as a click does");
  CLI::Option* levels = app.add_option(
      "--levels", o.levels, "With --block-at: hierarchical matching over L halvings");
  app.add_flag("--verify", o.verify,
               "Also run the plain exhaustive search; exit 1 unless every vector is identical");
  app.add_flag("--stats", o.stats,
               "Per sum-pyramid level: positions that reached it and were rejected there");
  app.add_option("-o,--out", o.outFolder,
                 "Write prediction.png, error.png, vectors.png, field.csv, summary.json here");
  app.add_option("--format", format, "text or json (the summary on standard output)")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  app.add_flag("--sequence", o.sequence, "Every consecutive pair of the inputs");
  app.add_option("--frames", raw.frames, "A:B: only frames A to B (from 0) of the sequence")
      ->default_str("all");
  app.add_option("--size", raw.size, "WxH of a raw .yuv clip (8-bit 4:2:0)");
  app.add_option("--shard", raw.shard, "I/N: only pairs k (from 0) with k mod N = I - 1")
      ->default_str("1/1");

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    parsed.status = app.exit(e, out, err) == 0 ? 0 : 2;
    return parsed;
  }
  o.json = format == "json";
  if (o.inputs.size() == 1) o.sequence = true;
  raw.levelsGiven = levels->count() > 0;
  std::string problem = ReadTexts(raw, o);
  if (problem.empty()) problem = Check(o, raw, threshold->count() > 0);
  if (!problem.empty()) {
    err << "quenby-batch: " << problem << "\n" << app.help();
    parsed.status = 2;
    return parsed;
  }
  parsed.run = true;
  return parsed;
}
