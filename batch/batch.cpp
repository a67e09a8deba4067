/*
 * Carries out one command line: parses it, then either matches a single block or runs a job of
 * pairs, prints the results as text or JSON, and turns what happened into an exit status. RunBatch
 * owns the engine and lends it to the path taken. A job's results pass through a chain of sinks
 * built from its end: the printing report, before it an optional video, before that an optional
 * folder; RunJob is given the outermost. The report gathers totals and the pairs' status while the
 * job runs, and RunBatchJob asks for the status after RunJob has returned. Results go to `out`,
 * messages and progress to `err`, so JSON on `out` stays parseable.
 */
#include "batch/batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <utility>

#include "batch/options.h"
#include "results/result_files.h"
#include "results/folder_sink.h"
#include "results/video_sink.h"
#include "media/media.h"
#include "pipeline/memory_rule.h"
#include "pipeline/run_job.h"
#include "pipeline/status_text.h"

namespace {

// Returns the status so that a caller can report and leave in one statement. RunBatchJob drops the
// value on purpose, because a sequence stopped part-way may end with another status.
int Fail(std::ostream& err, const std::string& message) {
  err << "quenby-batch: " << message << "\n";
  return kBatchBadInput;
}

// The text lines show the last path component alone; the --block-at JSON keeps the path as given.
std::string FileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string SizeText(int width, int height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// Whether --out writes this result file (a name of RunFileNames()).
bool Writes(const BatchOptions& o, const std::string& output) {
  // An empty `outputs` stands for every file, so the search in the list matters only when
  // --outputs was given. With `--out d --outputs field`, "field" is written and "work" is not;
  // with `--out d` alone both are.
  return !o.outFolder.empty() &&
         (o.outputs.empty() ||
          std::find(o.outputs.begin(), o.outputs.end(), output) != o.outputs.end());
}

// What the memory rule counts beyond the viewer's run for these options.
RunExtras ExtrasOf(const BatchOptions& o) {
  // The --block-at admission and the folder sink both take their extras from here, so the two
  // count the same options.
  RunExtras extras;
  extras.exports = !o.outFolder.empty();
  extras.verify = o.verify;
  extras.stepsPerPixel = StepsPerPixel(o.parameters);
  return extras;
}

// A line on a terminal that tells how far a long step is, redrawn only
// when its whole percentage changes; cleared when the step ends.
class StepProgress {
 public:
  // A null `err` turns drawing and clearing off. `step` is kept as a pointer, not copied, so the
  // name must live as long as this object.
  StepProgress(std::ostream* err, const char* step) : err_(err), step_(step) {}
  ~StepProgress() {
    // Blanks out the line and returns the cursor to its start, so the next message begins on an
    // empty line. If nothing was drawn, shown_ is still -1 and the terminal is left alone.
    if (err_ && shown_ >= 0) *err_ << "\r" << std::string(40, ' ') << "\r" << std::flush;
  }
  // A copy would clear the same terminal line a second time when it is destroyed.
  StepProgress(const StepProgress&) = delete;
  StepProgress& operator=(const StepProgress&) = delete;
  void Show(double share) {
    // The cast cuts off rather than rounds: a share of 0.427 shows 42%, and 100% appears only once
    // the share reaches 1. A share above 1 is held at 100%.
    const int percent = static_cast<int>(std::min(share, 1.0) * 100.0);
    if (!err_ || percent == shown_) return;
    shown_ = percent;
    *err_ << "\r" << step_ << ": " << percent << "%" << std::flush;
  }

 private:
  std::ostream* err_;
  const char* step_;
  int shown_ = -1;
};

// The viewer's status bar line: whole milliseconds, as the viewer counts them.
std::string RunLine(const RunRecord& record) {
  // duration_cast cuts to whole milliseconds: 0.0129 s becomes 12 ms and is passed on as 0.012 s.
  // AddToTotals cuts the same way, so the total agrees with the sum of the printed lines.
  const double milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::duration<double>(record.run.seconds))
                                  .count();
  char psnr[kPsnrTextSize];
  FormatPsnrText(psnr, record.psnr);
  char line[kRunLineSize];
  FormatRunLine(line, milliseconds / 1000.0, psnr);
  return line;
}

std::string ImageLine(const std::string& name, int width, int height) {
  char line[kImageLineSize];
  FormatImageLine(line, name.c_str(), width, height);
  return line;
}

// The search's own counts, then the model of the documented elimination.
void PrintStats(std::ostream& out, const FrameRun& run, int blockSize) {
  for (const std::string& line : SearchCounterLines(run.counters, blockSize)) out << line << "\n";
  const SearchStats& stats = run.stats;
  out << "stats: model of the plain elimination from the co-located start, for comparison:\n";
  out << "stats: " << stats.windowPositions << " window positions of " << stats.searchedBlocks
      << " searched blocks\n";
  for (const LevelCount& level : stats.levels) {
    // Each sum at level n covers 2^n x 2^n pixels: level 3 is described as sums of 8 x 8 pixels.
    // Level 0 compares the pixels themselves, so the words about sums are left out there.
    const int square = 1 << level.level;
    out << "stats: level " << level.level << " (" << level.side << " x " << level.side;
    if (level.level > 0) out << " sums of " << square << " x " << square;
    out << " pixels): reached " << level.reached << ", rejected " << level.rejected << "\n";
  }
  char share[64];
  std::snprintf(share, sizeof share, "%.2f%%", 100.0 * stats.WorkShare());
  out << "stats: " << stats.improvements << " new best matches; work done " << share
      << " of the exhaustive search's absolute differences\n";
}

std::string VerifyLine(const RunRecord& record) {
  // The field holds one vector per block, so its size is the number of blocks compared. The
  // differing count belongs to a verified run, which is why both callers ask about --verify first.
  const size_t blocks = record.run.field.size();
  if (record.differingBlocks == 0)
    return "verify: all " + std::to_string(blocks) + " vectors equal the exhaustive search";
  return "verify: " + std::to_string(record.differingBlocks) + " of " + std::to_string(blocks) +
         " vectors differ from the exhaustive search";
}

// Exit status of a finished pair, with the messages of what went wrong.
int PairStatus(const RunRecord& record, std::ostream& err) {
  // Both kinds of disagreement give the same status. The --stats one is written to `err` here
  // because the statistics lines do not mention it; a --verify difference has its own line in
  // VerifyLine.
  int status = kBatchSuccess;
  if (record.withStats && record.run.stats.disagreements > 0) {
    err << "quenby-batch: --stats: the replay of the search disagrees with the engine at "
        << record.run.stats.disagreements << " blocks\n";
    status = kBatchVerifyFailed;
  }
  if (record.verified && record.differingBlocks > 0) status = kBatchVerifyFailed;
  return status;
}

// The texts of a whole-pixel SAD run stay as they were.
bool IsPlainSearch(const RunParameters& p) {
  // When this is false, callers add the precision line, and RunBlockAt also adds its extra JSON
  // fields.
  return p.precision == quenby::Precision::full && p.cost == quenby::Cost::sad;
}

std::string PrecisionLine(const RunParameters& p) {
  return std::string("precision: ") + quenby::precision_name(p.precision) +
         " pixel, cost: " + quenby::cost_name(p.cost);
}

// A run against the true motion: its mean errors.
std::string TruthLine(const RunRecord& record) {
  char line[160];
  std::snprintf(line, sizeof line,
                "truth: mean endpoint error %.3f px, mean angular error %.2f deg over %zu blocks",
                record.truth.meanEndpointError, record.truth.meanAngularError,
                record.truth.knownBlocks);
  return line;
}

// Everything a pair's run needs to hold, owned here.
struct PairBuffers : RunImages {
  // The size of image1 stands for both images and image2's own size is not looked at, so the
  // caller must have compared the two first. The pixels are moved in, which leaves the caller's
  // frames without them.
  PairBuffers(RgbFrame image1, RgbFrame image2)
      : RunImages(image1.width, image1.height, std::move(image1.pixels),
                  std::move(image2.pixels)) {}
};

// Matches the one block that holds the given pixel and prints it. What depends on the image size
// is checked here, because the parser knew only the numbers; negative coordinates were refused
// there.
int RunBlockAt(quenby::MotionEngine& engine, const BatchOptions& o, PairBuffers& buffers,
               std::ostream& out, std::ostream& err) {
  if (o.blockAtX >= buffers.width || o.blockAtY >= buffers.height)
    return Fail(err, "--block-at " + std::to_string(o.blockAtX) + "," +
                         std::to_string(o.blockAtY) + " lies outside the " +
                         SizeText(buffers.width, buffers.height) + " images");
  const int block = o.parameters.blockSize;
  if (const char* problem = HierarchyProblem(buffers.width, buffers.height, block, o.levels))
    return Fail(err, "--levels " + std::to_string(o.levels) + ": " + problem);
  // Integer division followed by multiplication moves the pixel back to its block's top left
  // corner: with blocks of 16, pixel (120, 64) gives the block at (112, 64).
  const BlockMatch match = MatchBlock(engine, buffers.View(), o.parameters, o.blockAtX / block * block,
                                      o.blockAtY / block * block, o.levels);
  const bool plain = IsPlainSearch(o.parameters);
  // The match counts its displacement in steps of 1/steps pixel: with 4 steps per pixel, a dx of 7
  // means 1.75 pixels.
  const int steps = match.stepsPerPixel;
  if (o.json) {
    nlohmann::ordered_json summary = {
        {"image1", {{"path", o.inputs[0]}, {"width", buffers.width}, {"height", buffers.height}}},
        {"image2", {{"path", o.inputs[1]}, {"width", buffers.width}, {"height", buffers.height}}},
        {"parameters",
         {{"block", block}, {"range", o.parameters.searchRange},
          {"direction", o.parameters.direction}, {"levels", o.levels}}},
        {"block_at", {{"pixel_x", o.blockAtX}, {"pixel_y", o.blockAtY}, {"x", match.x},
                      {"y", match.y}}}};
    // `at` points into `summary`, and ordered_json keeps an object's members in a vector. Adding a
    // new top-level key while `at` is in use could move them and leave it dangling; the code below
    // adds keys only inside "parameters" and "block_at".
    nlohmann::ordered_json& at = summary["block_at"];
    // A whole-pixel run keeps its displacement as JSON integers; the other runs divide by the
    // steps and write fractions of a pixel.
    if (plain) {
      at["dx"] = match.dx;
      at["dy"] = match.dy;
    } else {
      summary["parameters"]["precision"] = quenby::precision_name(o.parameters.precision);
      summary["parameters"]["cost"] = quenby::cost_name(o.parameters.cost);
      at["dx"] = static_cast<double>(match.dx) / steps;
      at["dy"] = static_cast<double>(match.dy) / steps;
      // The cost is stored under its measure's own name, so a reader of the JSON can tell which
      // measure the number belongs to.
      at[quenby::cost_name(o.parameters.cost)] = match.cost;
    }
    out << JsonText(summary) << "\n";
    return kBatchSuccess;
  }
  out << ImageLine(FileName(o.inputs[0]), buffers.width, buffers.height) << "\n"
      << ImageLine(FileName(o.inputs[1]), buffers.width, buffers.height) << "\n";
  if (!plain) out << PrecisionLine(o.parameters) << "\n";
  out << "block at (" << match.x << ", " << match.y << "): displacement ("
      << PixelText(match.dx, steps) << ", " << PixelText(match.dy, steps) << ")";
  if (!plain) out << ", " << quenby::cost_name(o.parameters.cost) << " " << match.cost;
  out << "\n";
  return kBatchSuccess;
}

// The decoded pair for --block-at: a single block's match, not a job.
int RunBlockAtPair(quenby::MotionEngine& engine, const BatchOptions& o, std::ostream& out,
                   std::ostream& err) {
  MemoryAdmission admission(o.parameters.blockSize, ExtrasOf(o));
  RgbFrame images[2];
  for (int i = 0; i < 2; ++i) {
    const std::string problem = DecodeImageInput(o.inputs[i], o.clip, admission, images[i]);
    if (!problem.empty()) return Fail(err, problem);
  }
  // This has to come before PairBuffers is built, which takes both images to be the size of the
  // first.
  const std::string problem =
      PairProblem(o.inputs[0], images[0].width, images[0].height, o.inputs[1], images[1].width,
                  images[1].height, o.parameters.blockSize);
  if (!problem.empty()) return Fail(err, problem);
  PairBuffers buffers(std::move(images[0]), std::move(images[1]));
  return RunBlockAt(engine, o, buffers, out, err);
}

// Names a heuristic's run; the exact search's texts stay as the viewer's.
std::string MethodLine(const BatchOptions& o) {
  return std::string("method: ") + SearchMethodName(o.parameters.method);
}

void PrintPair(const BatchOptions& o, const RunRecord& record, std::ostream& out) {
  // The JSON is one complete document, so no text line may follow it on `out`.
  if (o.json) {
    out << JsonText(SummaryJson(record)) << "\n";
    return;
  }
  out << ImageLine(FileName(record.image1), record.width, record.height) << "\n"
      << ImageLine(FileName(record.image2), record.width, record.height) << "\n"
      << RunLine(record) << "\n";
  // The lines from here on appear only for options that ask for them: an exact whole-pixel SAD run
  // without --truth, --stats or --verify prints just the two image lines and the run line.
  if (o.parameters.method != SearchMethod::kExact) out << MethodLine(o) << "\n";
  if (!IsPlainSearch(o.parameters)) out << PrecisionLine(o.parameters) << "\n";
  if (!record.truthPath.empty()) out << TruthLine(record) << "\n";
  if (record.withStats) PrintStats(out, record.run, record.parameters.blockSize);
  if (record.verified) out << VerifyLine(record) << "\n";
}

// Names every gap of a lenient clip within the frames run, and the pair left out.
void WarnOfGaps(const BatchOptions& o, const JobPlan& plan, std::ostream& err) {
  // Without --frames the range is the whole clip, from frame 0 to frameCount - 1.
  const int first = o.hasFrames ? o.firstFrame : 0;
  const int last = o.hasFrames ? o.lastFrame : plan.frameCount - 1;
  for (const ClipGap& gap : plan.gaps) {
    // Pictures lost before the clip's first frame lie before every range.
    const bool beforeAll = gap.afterFrame < 0 && first == 0;
    // A gap's afterFrame is the last frame before the loss. For frames 10:20, a gap after frame 9
    // is skipped, while gaps after 10 to 20 are named.
    if (!beforeAll && (gap.afterFrame < first || gap.afterFrame > last)) continue;
    err << "quenby-batch: warning: " << o.inputs[0] << ": " << gap.reason;
    // Pair k consists of frames k and k + 1. A gap after the last frame of the range costs no pair
    // of it, and neither do pictures lost before the clip's first frame, so those warnings end
    // with the reason.
    if (gap.afterFrame >= 0 && gap.afterFrame < last)
      err << "; pair " << gap.afterFrame << " left out";
    err << "\n";
  }
}

// Begins as an explicit array so that a clip without gaps gives [] and not null. after_frame is
// negative for pictures lost before the first frame.
nlohmann::ordered_json GapsJson(const std::vector<ClipGap>& gaps) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ClipGap& gap : gaps)
    list.push_back({{"after_frame", gap.afterFrame},
                    {"missing_frames", gap.missingFrames},
                    {"reason", gap.reason}});
  return list;
}

void DrawProgress(std::ostream& err, size_t done, size_t total) {
  const size_t width = 30;
  // Integer arithmetic fills the bar: 7 of 20 pairs give 7 * 30 / 20 = 10 marks. A total of 0
  // draws a full bar instead of dividing by zero. `done` must not exceed `total`, since width -
  // filled is unsigned and would wrap around.
  const size_t filled = total == 0 ? width : done * width / total;
  err << "\r[" << std::string(filled, '#') << std::string(width - filled, ' ') << "] " << done
      << "/" << total << " pairs" << std::flush;
}

// Running sums over the pairs of a sequence. A pair counts either in finitePairs or in
// errorFreePairs, so the two add up to the pairs seen, and psnrSum is divided by finitePairs
// alone.
struct SequenceTotals {
  double seconds = 0.0;      // whole milliseconds per pair, as the text lines show them
  double exactSeconds = 0.0;  // the pairs' durations as measured
  double psnrSum = 0.0;
  int finitePairs = 0;
  int errorFreePairs = 0;
  nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
};

std::string MeanLine(const SequenceTotals& totals, size_t pairCount) {
  char psnr[kPsnrTextSize];
  // With no finite value to average, the mean gets the same -1 that marks an error-free pair in a
  // record, which also avoids a division by zero.
  FormatPsnrText(psnr, totals.finitePairs == 0
                           ? -1.0f
                           : static_cast<float>(totals.psnrSum / totals.finitePairs));
  char line[160];
  // Two pairs of 30 and 34 dB and one without error give a mean of 32 over 3 pairs, with the note
  // that 1 was left out. When every pair is without error the note is dropped, since there is no
  // mean to leave them out of. The temporary string behind c_str() lives until the snprintf call
  // has ended.
  std::snprintf(line, sizeof line, "mean PSNR = %s over %zu %s%s, total duration = %2.2fs",
                psnr, pairCount, pairCount == 1 ? "pair" : "pairs",
                totals.errorFreePairs > 0 && totals.finitePairs > 0
                    ? (" (" + std::to_string(totals.errorFreePairs) + " without error left out)")
                          .c_str()
                    : "",
                totals.seconds);
  return line;
}

// Each shard has its own file name, such as sequence_shard_2_of_8.csv, so shards that share a
// folder do not replace each other's rows.
std::string SequenceCsvName(const BatchOptions& o) {
  if (o.shardCount == 1) return "sequence.csv";
  return "sequence_shard_" + std::to_string(o.shardIndex) + "_of_" +
         std::to_string(o.shardCount) + ".csv";
}

// What quenby-batch prints of a job: each pair's lines (or its JSON), the
// comparison's table, the sequence's totals; and the exit status its pairs
// give (a --verify or --stats disagreement).
class BatchReport : public JobSink {
 public:
  // Options and streams are held by reference and must outlive the report.
  BatchReport(const BatchOptions& o, std::ostream& out, std::ostream& err)
      : o_(o), out_(out), err_(err) {}

  std::string OnPlan(const JobPlan& plan) override {
    // Kept for PrintTotals, which needs the gaps and the number of pairs once the job is over.
    plan_ = plan;
    if (o_.sequence) WarnOfGaps(o_, plan, err_);
    return std::string();
  }

  std::string OnPair(std::shared_ptr<PairResult> pair) override {
    const RunRecord& record = pair->record;
    // A lone pair is printed in full at once. A sequence prints short lines as its pairs arrive,
    // or in JSON prints nothing yet: the summaries are collected and written as a single document
    // by PrintTotals.
    if (!o_.sequence) {
      PrintPair(o_, record, out_);
    } else {
      AddToTotals(record, pair->pair);
      if (!o_.json) {
        out_ << "pair " << pair->pair << ": " << RunLine(record) << "\n";
        if (o_.stats) PrintStats(out_, record.run, o_.parameters.blockSize);
        if (o_.verify) out_ << "pair " << pair->pair << ": " << VerifyLine(record) << "\n";
      }
    }
    const int pairStatus = PairStatus(record, err_);
    // The status changes only on a failure, so a later good pair cannot hide an earlier
    // disagreement.
    if (pairStatus != kBatchSuccess) status_ = pairStatus;
    ++pairs_;
    return std::string();
  }

  std::string OnComparison(const MethodComparison& comparison) override {
    comparing_ = true;
    if (o_.json)
      out_ << JsonText(comparison.Json()) << "\n";
    else
      comparison.PrintTable(out_);
    return std::string();
  }

  std::string OnFinish(bool complete) override {
    // A job that stopped early gets no totals, which could be taken for those of the whole
    // sequence. A comparison has already printed its own table or JSON.
    if (complete && o_.sequence && !comparing_) PrintTotals();
    return std::string();
  }

  int Status() const { return status_; }
  const JobPlan& Plan() const { return plan_; }

 private:
  void AddToTotals(const RunRecord& record, int k) {
    const double milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::duration<double>(record.run.seconds))
                                    .count();
    // Two sums are kept because text and JSON differ: three pairs of 0.0126 s add up to 0.036 s
    // here, matching their printed lines, and to 0.0378 s in exactSeconds, which the JSON reports.
    totals_.seconds += milliseconds / 1000.0;
    totals_.exactSeconds += record.run.seconds;
    // -1 marks a pair without error, which has no finite PSNR. A float holds -1 exactly, so
    // comparing with == is reliable.
    if (record.psnr == -1.0f) {
      ++totals_.errorFreePairs;
    } else {
      ++totals_.finitePairs;
      totals_.psnrSum += record.psnr;
    }
    nlohmann::ordered_json summary = SummaryJson(record);
    summary["pair"] = k;
    totals_.pairs.push_back(summary);
  }

  void PrintTotals() {
    if (o_.json) {
      // The mean is null when no pair has a finite PSNR, and the duration is rounded to
      // microseconds: 1.23456789 becomes 1.234568.
      nlohmann::ordered_json document = {
          {"pairs", totals_.pairs},
          {"mean_psnr_db", totals_.finitePairs == 0
                               ? nlohmann::ordered_json(nullptr)
                               : nlohmann::ordered_json(totals_.psnrSum / totals_.finitePairs)},
          {"pairs_without_error", totals_.errorFreePairs},
          {"total_duration_s", std::round(totals_.exactSeconds * 1e6) / 1e6}};
      // With --lenient the key is present even when the list is empty, so a reader can tell "no
      // gaps" from "not asked".
      if (o_.clip.lenient) document["gaps"] = GapsJson(plan_.gaps);
      out_ << JsonText(document) << "\n";
    } else if (plan_.pairs.empty()) {
      // A shard can be empty when there are more shards than pairs: with 4 pairs, numbered 0 to 3,
      // shard 8/8 would need a pair with k mod 8 = 7.
      out_ << (o_.shardCount > 1 ? "no pairs in this shard" : "no pairs: every pair spans a gap")
           << "\n";
    } else {
      // Method and precision hold for the whole sequence, so they are printed once here and not
      // with each pair.
      if (o_.parameters.method != SearchMethod::kExact) out_ << MethodLine(o_) << "\n";
      if (!IsPlainSearch(o_.parameters)) out_ << PrecisionLine(o_.parameters) << "\n";
      out_ << MeanLine(totals_, plan_.pairs.size()) << "\n";
    }
  }

  const BatchOptions& o_;
  std::ostream& out_;
  std::ostream& err_;
  JobPlan plan_;
  SequenceTotals totals_;
  int status_ = kBatchSuccess;
  size_t pairs_ = 0;
  bool comparing_ = false;
};

// What became of the sequence CSV when a sequence stopped part-way.
std::string CsvAfterStop(const BatchOptions& o, const FolderSink& folder, size_t complete) {
  // The text continues the sentence begun in StoppedPartWay, hence the leading comma or semicolon.
  if (folder.CsvWritten())
    return ", with " + std::string(complete == 1 ? "its row" : "their rows") + " in " +
           SequenceCsvName(o);
  if (folder.EarlierCsvKept())
    return "; the earlier " + SequenceCsvName(o) + " stays as it was, not replaced by fewer rows";
  return "; no sequence CSV written";
}

// A sequence stopped after `complete` of its pairs were complete: those
// stay, with their rows of the sequence CSV when it could be written.
int StoppedPartWay(const BatchOptions& o, const std::vector<int>& pairs, size_t complete,
                   const FolderSink* folder, std::ostream& err) {
  err << "quenby-batch: stopped part-way: " << complete << (complete == 1 ? " pair" : " pairs");
  // Pairs complete in the plan's order, so pairs[complete] is the first one not finished: with
  // pairs 0, 1, 5, 6 and 2 complete, the message names pair 5. The test keeps the index inside the
  // list when all are complete.
  if (complete < pairs.size()) err << " before pair " << pairs[complete];
  err << (complete == 1 ? " is" : " are") << " complete";
  if (folder)
    err << (complete == 1 ? " in its folder" : " in their folders")
        << CsvAfterStop(o, *folder, complete);
  if (!o.videoPath.empty()) err << "; " << o.videoPath << " is not written";
  err << "\n";
  return kBatchStoppedPartWay;
}

JobInput InputOf(const BatchOptions& o) {
  JobInput input;
  input.paths = o.inputs;
  input.sequence = o.sequence;
  input.inputAlone = o.inputAlone;
  input.clip = o.clip;
  input.hasFrames = o.hasFrames;
  input.firstFrame = o.firstFrame;
  input.lastFrame = o.lastFrame;
  input.shardIndex = o.shardIndex;
  input.shardCount = o.shardCount;
  return input;
}

// Turns the options into the work the job must do, so that vector plots and work counts are made
// only when a file or the video panel needs them.
JobRequest RequestOf(const BatchOptions& o) {
  JobRequest request;
  request.parameters = o.parameters;
  request.plotVectors = Writes(o, "vectors_plain");
  request.countWork = Writes(o, "work");
  request.countSearch = o.stats;
  request.verify = o.verify;
  // sequence.csv gives each pair's mean SAD.
  request.sads = Writes(o, "field") || !o.outFolder.empty();
  request.compare = o.compare;
  request.exports = !o.outFolder.empty();
  request.outputs = o.outputs;
  request.truthPath = o.truthPath;
  // Comes last because the assignments above would overwrite whatever it sets in the request.
  if (!o.videoPath.empty()) RequestVideoPanel(o.videoPanel, request);
  return request;
}

FolderSinkOptions FolderOf(const BatchOptions& o) {
  FolderSinkOptions folder;
  folder.folder = o.outFolder;
  folder.parameters = o.parameters;
  folder.overwrite = o.overwrite;
  folder.overwriteHint = ": give --overwrite to replace them";
  folder.sequence = o.sequence;
  folder.sequenceCsvName = SequenceCsvName(o);
  folder.extras = ExtrasOf(o);
  return folder;
}

// Runs a pair or a sequence and chooses the exit status. Success gives the report's status; a
// failure gives kBatchBadInput, unless a sequence leaves complete pairs behind.
int RunBatchJob(quenby::MotionEngine& engine, const BatchOptions& o, std::ostream& out,
                std::ostream& err, bool progress) {
  // Declared before the sinks that refer to it: destruction runs in reverse, so the folder goes
  // first, then the video, then the report.
  BatchReport report(o, out, err);
  // The folder's files first, then the video, then what is printed.
  std::unique_ptr<VideoSink> video;
  if (!o.videoPath.empty()) video = std::make_unique<VideoSink>(VideoSinkOptions{o.videoPath, o.videoPanel}, report);
  // The cast gives both branches of ?: one type, since VideoSink and BatchReport are unrelated
  // apart from their base.
  JobSink& afterFolder = video ? static_cast<JobSink&>(*video) : report;
  std::unique_ptr<FolderSink> folder;
  if (!o.outFolder.empty()) folder = std::make_unique<FolderSink>(FolderOf(o), afterFolder);
  JobSink& sink = folder ? static_cast<JobSink&>(*folder) : afterFolder;

  std::unique_ptr<StepProgress> step;
  JobControl control;
  if (progress) {
    control.stepProgress = [&](const char* name, double share) {
      // A negative share says that the step has ended; destroying the object clears its line.
      if (share < 0.0) {
        step.reset();
        return;
      }
      // The name is taken when the object is made, so one step must end before the next begins, or
      // the old name would stay on the line.
      if (!step) step = std::make_unique<StepProgress>(&err, name);
      step->Show(share);
    };
    if (o.sequence)
      control.pairProgress = [&](size_t done, size_t total) { DrawProgress(err, done, total); };
  }
  const JobOutcome outcome = RunJob(engine, InputOf(o), RequestOf(o), sink, control);
  // Clears the line of a step that was still open when the job ended, before anything else is
  // written.
  step.reset();
  // The bar takes 33 characters before its count, so 60 blanks cover it even with ten-digit
  // numbers.
  if (progress && o.sequence && !outcome.refused)
    err << "\r" << std::string(60, ' ') << "\r" << std::flush;
  if (outcome.problem.empty()) {
    // The video line is plain text and would spoil the JSON document, so it is left out there.
    if (video && !o.json)
      out << "video: " << o.videoPath << " (" << video->FramesWritten()
          << (video->FramesWritten() == 1 ? " frame, " : " frames, ") << video->CodecName()
          << ")\n";
    return report.Status();
  }

  Fail(err, outcome.problem);
  // Without a folder, a video is all a run leaves on disk: it is whole or absent.
  const size_t complete = folder ? folder->CompletedPairs() : video ? 0 : outcome.pairsHandedOver;
  // Part-way needs something to keep: a refused job, a comparison, a lone pair or a sequence with
  // nothing complete counts as bad input.
  if (!o.sequence || outcome.refused || o.compare || complete == 0) return kBatchBadInput;
  return StoppedPartWay(o, outcome.plan.pairs, complete, folder.get(), err);
}

// Standard output that could not be written (a full disk, /dev/full) is
// reported: the summary it should hold is lost.
int CheckedOutput(std::ostream& out, std::ostream& err, int status) {
  // errno is cleared first so that a stale value is not reported as the reason, and saved right
  // after the flush because later calls may change it.
  errno = 0;
  out.flush();
  const int error = errno;
  // The stream remembers earlier failed writes too. The flush may then leave errno at 0, and the
  // message falls back to a general text.
  if (out) return status;
  err << "quenby-batch: cannot write to standard output: "
      << (error != 0 ? std::strerror(error) : "the stream refused the text") << "\n";
  // A run that had already failed keeps its own status, which tells more than the lost output.
  return status == kBatchSuccess ? kBatchVerifyFailed : status;
}

}  // namespace

int RunBatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             bool progress) {
  try {
    const ParsedCommandLine parsed = ParseCommandLine(args, out, err);
    // Covers --help as well as usage errors; the parser has already written the text and chosen
    // the status.
    if (!parsed.run) return parsed.status;
    const BatchOptions& o = parsed.options;
    // The one engine of this run: every pair's search uses it in turn.
    quenby::MotionEngine engine;
    const int status = o.blockAt ? RunBlockAtPair(engine, o, out, err)
                                 : RunBatchJob(engine, o, out, err, progress);
    return CheckedOutput(out, err, status);
  } catch (const std::bad_alloc&) {
    // bad_alloc is itself a std::exception, so this clause must stand before the general one to be
    // reached.
    return Fail(err, "the run failed: not enough memory");
  } catch (const std::exception& failure) {
    return Fail(err, std::string("the run failed: ") + failure.what());
  }
}
