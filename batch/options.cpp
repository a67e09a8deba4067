/*
 * Turns the argument list into BatchOptions, or into a message and an exit status. CLI11 writes
 * flags and plain numbers straight into the options, while compound values such as X,Y or A:B land
 * as text in RawTexts. After the parse, ReadTexts converts those texts and Check then looks for
 * values and combinations that do not go together, so the conversion has to come first. Both hand
 * back the first problem as text, empty when there is none, and `run` is set once both have
 * passed.
 */
#include "batch/options.h"

#include <algorithm>
#include <sstream>

#include <CLI/CLI.hpp>

#include "results/result_files.h"

#include "cli/run_options.h"
#include "media/video_writer.h"
#include "results/video_sink.h"

namespace {

const char* const kDescription =
    "quenby-batch: the viewer's block motion estimation without a window.\n"
    "  quenby-batch [options] IMAGE1 IMAGE2     one pair\n"
    "  quenby-batch [options] --sequence F1 F2 ...   every consecutive pair\n"
    "  quenby-batch [options] CLIP              every consecutive pair of a clip";

// Texts as typed, with flags for options that were given. The flags are needed where a value alone
// cannot tell: `--method exact` equals the default, yet --compare refuses it, and `--video ""` is
// different from no --video.
struct RawTexts {
  std::string blockAt, frames, size, shard, outputs;
  std::string panel = "vectors";
  bool panelGiven = false;
  bool videoGiven = false;
  std::string method = "exact";
  std::string precision = "full";
  std::string cost = "sad";
  bool levelsGiven = false;
  bool methodGiven = false;
  bool outGiven = false;
};

// --method and --compare against the options that only the exact search has.
std::string MethodProblem(const BatchOptions& o, const RawTexts& raw) {
  if (o.compare && (raw.methodGiven || o.verify || o.stats || o.blockAt))
    return "--compare runs the exact search and every method itself: it does not go with "
           "--method, --verify, --stats or --block-at";
  if (o.compare && o.parameters.threshold != 0.0f)
    return "--compare runs heuristics, which search every block: it needs --threshold 0";
  // Because --compare has been dealt with above, this concerns a heuristic chosen by --method.
  if (o.parameters.method != SearchMethod::kExact && (o.verify || o.stats || o.blockAt))
    return "--method " + raw.method + " runs a heuristic: --verify, --stats and --block-at "
           "look at the exact search only";
  // A shard runs every N-th pair: epzs would lose the pairs before each one.
  const bool predictsFromEarlierPairs = o.compare || o.parameters.method == SearchMethod::kEpzs;
  // Shard 2/4, for example, runs pairs 1, 5 and 9, so pair 4 would not be there to predict pair 5.
  if (predictsFromEarlierPairs && o.shardCount > 1)
    return std::string(o.compare ? "--compare runs epzs, which" : "--method epzs") +
           " takes predictors from the pairs before each pair, which other shards run: "
           "it does not go with --shard";
  return std::string();
}

// --precision, --cost and --truth against the options they do not go with.
std::string PrecisionProblem(const BatchOptions& o) {
  const bool plain = o.parameters.precision == quenby::Precision::full &&
                     o.parameters.cost == quenby::Cost::sad;
  if (o.stats && !plain)
    return "--stats replays the whole-pixel SAD search: it does not go with --precision " +
           std::string(quenby::precision_name(o.parameters.precision)) + " or --cost " +
           quenby::cost_name(o.parameters.cost);
  // Only a positive number of levels conflicts: --block-at without halvings may use another
  // precision or cost.
  if (o.blockAt && o.levels > 0 && !plain)
    return "--levels matches whole pixels by SAD: it does not go with --precision or --cost";
  // A lone input has already been made a sequence by this time, so --truth with a clip is refused
  // here too.
  if (!o.truthPath.empty() && (o.sequence || o.blockAt))
    return "--truth holds the true motion of one pair: it does not go with a sequence or "
           "--block-at";
  return std::string();
}

// --video and --panel: a name of a video format, a panel the run can give,
// one frame per pair of a whole sequence.
std::string VideoProblem(const BatchOptions& o, const RawTexts& raw) {
  // An empty name that was typed is an error; an option left out is not.
  if (raw.videoGiven && o.videoPath.empty()) return "--video needs a file name";
  // Without a video the remaining checks do not apply, but a typed --panel would have no effect
  // and is refused, even if it names the default.
  if (o.videoPath.empty()) return raw.panelGiven ? "--panel goes with --video" : std::string();
  const std::string nameProblem = VideoNameProblem(o.videoPath);
  if (!nameProblem.empty()) return "--video " + nameProblem;
  if (!o.sequence)
    return "--video shows one frame per pair: give a clip or --sequence with the images";
  if (o.compare || o.blockAt || o.shardCount > 1)
    return "--video shows every pair's result: it does not go with --compare, --block-at or "
           "--shard";
  // Whether a panel can be drawn depends on the run's parameters, so those must already have been
  // read.
  const std::string panelProblem = VideoPanelProblem(o.videoPanel, o.parameters);
  if (!panelProblem.empty()) return "--panel " + raw.panel + ": " + panelProblem;
  return std::string();
}

// Every check that needs no file. Returns the message of the first problem.
std::string Check(const BatchOptions& o, const RawTexts& raw, bool thresholdGiven) {
  // The order decides which message a command line with several problems gets. Later checks also
  // lean on earlier ones, such as inputs not being empty.
  if (const char* problem = RunParameterProblem(o.parameters)) return problem;
  const std::string precisionProblem = PrecisionProblem(o);
  if (!precisionProblem.empty()) return precisionProblem;
  if (o.inputs.empty()) return "no input: give IMAGE1 IMAGE2, --sequence F1 F2 ..., or a clip";
  if (raw.outGiven && o.outFolder.empty()) return "--out needs a folder name";
  if (o.overwrite && o.outFolder.empty()) return "--overwrite goes with --out";
  if (!raw.outputs.empty() && o.outFolder.empty()) return "--outputs goes with --out";
  if (o.clip.lenient && !o.IsClip()) return "--lenient applies to clips";
  // No input was refused above and a single one has become a sequence, so what fails here is three
  // or more images without --sequence.
  if (!o.sequence && o.inputs.size() != 2)
    return "give two images, or --sequence for more than two";
  const std::string methodProblem = MethodProblem(o, raw);
  if (!methodProblem.empty()) return methodProblem;
  if (o.blockAt) {
    if (o.sequence) return "--block-at runs one block of one pair, not a sequence";
    // thresholdGiven refuses even `--threshold 0`, which the value alone would not show.
    if (!o.outFolder.empty() || o.verify || o.stats || o.parameters.smooth || thresholdGiven)
      return "--block-at runs one block: it does not go with --out, --verify, --stats, "
             "--smooth or --threshold";
    // Only the lower bound can be checked now; RunBlockAt checks the upper one when the image size
    // is known.
    if (o.blockAtX < 0 || o.blockAtY < 0) return "--block-at X,Y must not be negative";
  }
  if (raw.levelsGiven && !o.blockAt) return "--levels needs --block-at";
  // Blocks below the threshold keep (0, 0) unsearched, so they could differ from the exhaustive
  // search without any error in the engine.
  if (o.verify && o.parameters.threshold != 0.0f)
    return "--verify compares every block with the exhaustive search, so it needs "
           "--threshold 0";
  // Tests the typed text and not the numbers, so `--shard 1/1` on a single pair is refused as
  // well.
  if (!o.sequence && (o.hasFrames || !raw.shard.empty()))
    return "--frames and --shard apply to sequences and clips";
  // A pair needs two frames: 0:1 is the shortest range and runs one pair, while 5:5 would hold
  // none.
  if (o.hasFrames && (o.firstFrame < 0 || o.lastFrame <= o.firstFrame))
    return "--frames A:B needs 0 <= A < B";
  if (o.shardCount < 1 || o.shardIndex < 1 || o.shardIndex > o.shardCount)
    return "--shard I/N needs 1 <= I <= N";
  const std::string videoProblem = VideoProblem(o, raw);
  if (!videoProblem.empty()) return videoProblem;
  return ClipSizeProblem(!raw.size.empty(), o.clip, o.inputs);
}

// The names --outputs takes, for messages.
std::string RunFileList() {
  std::string list;
  for (const std::string& name : RunFileNames()) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// --outputs' comma-separated names, each one of RunFileNames().
std::string ReadOutputs(const std::string& text, std::vector<std::string>& outputs) {
  // An empty list is left empty, which later means every file.
  if (text.empty()) return std::string();
  std::stringstream list(text);
  // Splits at the commas: "field,summary" gives two names, and a comma at the very end adds none.
  // A repeated name is kept twice, which does no harm to Writes, since it only looks for presence.
  for (std::string name; std::getline(list, name, ',');) {
    const std::vector<std::string>& known = RunFileNames();
    if (std::find(known.begin(), known.end(), name) == known.end())
      return "--outputs: no output is named \"" + name + "\" (they are " + RunFileList() + ")";
    outputs.push_back(name);
  }
  if (outputs.empty()) return "--outputs needs at least one name";
  return std::string();
}

// Values CLI11 reads as text, turned into numbers; the message names the option.
std::string ReadTexts(const RawTexts& raw, BatchOptions& o) {
  // Each later step runs only while there is no problem, so the first one found is the one
  // reported and is not overwritten.
  std::string problem = ReadSearchMethod(raw.method, o.parameters.method);
  if (problem.empty()) problem = ReadPrecisionAndCost(raw.precision, raw.cost, o.parameters);
  if (!problem.empty()) return problem;
  if (!raw.blockAt.empty())
    problem = ReadIntegerPair("--block-at", raw.blockAt, ',', "X,Y, such as 120,64", o.blockAtX,
                              o.blockAtY);
  // From here on the flag stands for "was given", because the two coordinates alone cannot say so.
  o.blockAt = !raw.blockAt.empty();
  if (problem.empty() && !raw.frames.empty())
    problem = ReadIntegerPair("--frames", raw.frames, ':', "A:B, such as 0:49", o.firstFrame,
                              o.lastFrame);
  o.hasFrames = !raw.frames.empty();
  if (problem.empty()) problem = ReadClipSize(raw.size, o.clip);
  if (problem.empty() && !raw.shard.empty())
    problem = ReadIntegerPair("--shard", raw.shard, '/', "I/N, such as 2/8", o.shardIndex,
                              o.shardCount);
  if (problem.empty()) problem = ReadOutputs(raw.outputs, o.outputs);
  // Runs without --panel too, since the text then holds the default name and the options still
  // need its value.
  if (problem.empty() && !ReadVideoPanel(raw.panel, o.videoPanel))
    problem = "--panel: no panel is named \"" + raw.panel + "\" (they are " + VideoPanelList() +
              ")";
  return problem;
}

// The one-line reason of a usage error, and where to read more.
ParsedCommandLine& UsageError(const std::string& problem, ParsedCommandLine& parsed,
                              std::ostream& err) {
  // The status has the same value as kBatchBadInput. The reference returned is the caller's own
  // object, which the caller copies into its result.
  err << "quenby-batch: " << problem << "\nRun with --help for more\n";
  parsed.status = 2;
  return parsed;
}

}  // namespace

// Declares the options, parses, then converts and checks. CLI11 keeps references to `o`, `raw` and
// `format`, so all three must outlive the parse.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err) {
  ParsedCommandLine parsed;
  BatchOptions& o = parsed.options;
  RawTexts raw;
  std::string format = "text";

  CLI::App app(kDescription, "quenby-batch");
  app.add_option("inputs", o.inputs, "Image files, or one clip");
  AddRunParameterOptions(app, o.parameters);
  app.add_option("--direction", o.parameters.direction,
                 "2: blocks of image 2 searched in image 1 (as the viewer); 1: the reverse")
      ->capture_default_str();
  // The pointer is kept so that count() can tell after the parse whether the option was typed.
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
  CLI::Option* outOption = app.add_option("-o,--out", o.outFolder,
                 "Write prediction.png, error.png, vectors.png, vectors_plain.png, sad.png, "
                 "work.png, field.csv, summary.json here");
  // default_str changes the help text alone: raw.outputs stays empty, which is how "all" is
  // expressed. The same holds for --frames and --shard.
  app.add_option("--outputs", raw.outputs,
                 "LIST of the files --out writes, such as field,summary: " + RunFileList())
      ->default_str("all");
  app.add_flag("--overwrite", o.overwrite,
               "Let --out replace results that other parameters made in that folder");
  // The check runs inside the parse, so another word arrives below as a ParseError and `format` is
  // one of the two afterwards.
  app.add_option("--format", format, "text or json (the summary on standard output)")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  app.add_flag("--sequence", o.sequence, "Every consecutive pair of the inputs");
  app.add_option("--frames", raw.frames, "A:B: only frames A to B (from 0) of the sequence")
      ->default_str("all");
  AddClipSizeOption(app, raw.size);
  app.add_flag("--lenient", o.clip.lenient,
               "Go on past a clip's damaged or missing frames, leaving out the pairs that "
               "would span them (listed as gaps), rather than refuse the clip");
  // Shards count from 1 and pairs from 0: shard 2/8 runs pairs 1, 9, 17 and so on.
  app.add_option("--shard", raw.shard, "I/N: only pairs k (from 0) with k mod N = I - 1")
      ->default_str("1/1");
  CLI::Option* method = AddMethodOption(app, raw.method);
  app.add_flag("--compare", o.compare,
               "Run the exact search and every heuristic; print each one's loss against the "
               "exact search (with --out: compare.csv)");
  AddPrecisionOptions(app, raw.precision, raw.cost);
  CLI::Option* videoOption = app.add_option(
      "--video", o.videoPath,
      "FILE: a video of one panel over the sequence, a frame per pair, at the clip's frame "
      "rate: .mp4 (H.264), .gif or .mkv (FFV1, lossless); with or without --out");
  CLI::Option* panelOption =
      app.add_option("--panel", raw.panel,
                     "NAME: the panel --video shows: " + VideoPanelList() +
                         " (each as --out draws it; misses: a --method's SAD above the exact "
                         "search's)")
          ->capture_default_str();
  app.add_option("--truth", o.truthPath,
                 "FLOW.flo: the pair's true motion (Middlebury .flo); adds each block's "
                 "endpoint error and the mean endpoint and angular errors");

  // The vector overload of CLI11's parse takes its arguments from the back, so they must be handed
  // over in reverse order.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help as an exception as well, one that carries the exit code of success;
    // app.exit prints the help to `out` and gives the status.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      parsed.status = app.exit(e, out, err);  // --help
      return parsed;
    }
    return UsageError(e.what(), parsed, err);
  }
  o.json = format == "json";
  // Must come before the next line, which sets `sequence`: afterwards a lone input could not be
  // told from one given with --sequence.
  o.inputAlone = o.inputs.size() == 1 && !o.sequence;
  // One input is taken as a clip and run as a sequence of its consecutive frames, so later checks
  // need to look at `sequence` alone.
  if (o.inputs.size() == 1) o.sequence = true;
  // The counts are filled in by the parse, so they can be asked only now, and Check needs them.
  raw.levelsGiven = levels->count() > 0;
  raw.methodGiven = method->count() > 0;
  raw.outGiven = outOption->count() > 0;
  raw.videoGiven = videoOption->count() > 0;
  raw.panelGiven = panelOption->count() > 0;
  std::string problem = ReadTexts(raw, o);
  if (problem.empty()) problem = Check(o, raw, threshold->count() > 0);
  if (!problem.empty()) return UsageError(problem, parsed, err);
  parsed.run = true;
  return parsed;
}
