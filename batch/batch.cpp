#include "batch/batch.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <utility>

#include "batch/compare.h"
#include "batch/options.h"
#include "oracle/exhaustive_search.h"
#include "pipeline/export.h"
#include "pipeline/media.h"
#include "pipeline/memory_rule.h"
#include "pipeline/status_text.h"

namespace {

std::function<void(std::vector<BlockVector>&)>& Tampering() {
  static std::function<void(std::vector<BlockVector>&)> tamper;
  return tamper;
}

int Fail(std::ostream& err, const std::string& message) {
  err << "quenby-batch: " << message << "\n";
  return kBatchBadInput;
}

std::string FileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string SizeText(int width, int height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

std::string ReadFailure(const std::string& name, MediaFailure failure,
                        const MemoryAdmission& admission) {
  return "cannot read " + name + ": " + MediaFailureReason(failure, admission);
}

// Everything a pair's run needs to hold, owned here.
struct PairBuffers : RunImages {
  PairBuffers(RgbFrame image1, RgbFrame image2)
      : RunImages(image1.width, image1.height, std::move(image1.pixels),
                  std::move(image2.pixels)) {}
};

// Blocks whose vector differs from the plain exhaustive search's.
int64_t CountDifferences(const PipelineBuffers& view, const RunParameters& parameters,
                         const std::vector<BlockVector>& field) {
  const size_t plane = PlaneByteCount(view.width, view.height);
  const GreyImage grey1{view.width, view.height, std::vector<uint8_t>(view.grey1, view.grey1 + plane)};
  const GreyImage grey2{view.width, view.height, std::vector<uint8_t>(view.grey2, view.grey2 + plane)};
  const std::vector<Displacement> expected = exhaustive_motion_field(
      grey1, grey2, parameters.blockSize, parameters.searchRange, parameters.direction);
  int64_t differing = static_cast<int64_t>(expected.size() > field.size()
                                               ? expected.size() - field.size()
                                               : field.size() - expected.size());
  for (size_t k = 0; k < expected.size() && k < field.size(); ++k)
    if (expected[k].dx != field[k].dx || expected[k].dy != field[k].dy) ++differing;
  return differing;
}

// A run and its record, which points into the run: made in place and
// never copied, so that the pointer stays valid.
struct PairOutcome {
  PairOutcome() = default;
  PairOutcome(const PairOutcome&) = delete;
  PairOutcome& operator=(const PairOutcome&) = delete;
  FrameRun run;
  RunRecord record;
};

void RunPair(PairBuffers& buffers, const BatchOptions& o, const std::string& name1,
             const std::string& name2, PairOutcome& outcome, MethodSearcher* searcher = nullptr) {
  const PipelineBuffers view = buffers.View();
  RunRequests requests;
  requests.searcher = searcher;
  requests.plotVectors = !o.outFolder.empty();
  requests.countSearch = o.stats;
  RunFullFrame(view, o.parameters, requests, &outcome.run);
  if (Tampering()) Tampering()(outcome.run.searchedField);
  if (Tampering() && !o.parameters.smooth) outcome.run.field = outcome.run.searchedField;

  outcome.record = RecordOfRun(view, o.parameters, outcome.run, name1, name2,
                               !o.outFolder.empty());
  RunRecord& record = outcome.record;
  record.withStats = o.stats;
  if (o.verify) {
    record.verified = true;
    record.differingBlocks = CountDifferences(view, o.parameters, outcome.run.searchedField);
  }
}

// The viewer's status bar line: whole milliseconds, as the viewer counts them.
std::string RunLine(const RunRecord& record) {
  const double milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::duration<double>(record.run->seconds))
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
  const size_t blocks = record.run->field.size();
  if (record.differingBlocks == 0)
    return "verify: all " + std::to_string(blocks) + " vectors equal the exhaustive search";
  return "verify: " + std::to_string(record.differingBlocks) + " of " + std::to_string(blocks) +
         " vectors differ from the exhaustive search";
}

// Exit status of a finished pair, with the messages of what went wrong.
int PairStatus(const RunRecord& record, std::ostream& err) {
  int status = kBatchSuccess;
  if (record.withStats && record.run->stats.disagreements > 0) {
    err << "quenby-batch: --stats: the replay of the search disagrees with the engine at "
        << record.run->stats.disagreements << " blocks\n";
    status = kBatchVerifyFailed;
  }
  if (record.verified && record.differingBlocks > 0) status = kBatchVerifyFailed;
  return status;
}

// The checks of a decoded pair; an empty string when it may run.
std::string FramePairProblem(const std::string& name1, const RgbFrame& image1,
                             const std::string& name2, const RgbFrame& image2, int blockSize) {
  return PairProblem(name1, image1.width, image1.height, name2, image2.width, image2.height,
                     blockSize);
}

int RunBlockAt(const BatchOptions& o, PairBuffers& buffers, std::ostream& out,
               std::ostream& err) {
  if (o.blockAtX >= buffers.width || o.blockAtY >= buffers.height)
    return Fail(err, "--block-at " + std::to_string(o.blockAtX) + "," +
                         std::to_string(o.blockAtY) + " lies outside the " +
                         SizeText(buffers.width, buffers.height) + " images");
  const int block = o.parameters.blockSize;
  if (const char* problem = HierarchyProblem(buffers.width, buffers.height, block, o.levels))
    return Fail(err, "--levels " + std::to_string(o.levels) + ": " + problem);
  const BlockMatch match = MatchBlock(buffers.View(), o.parameters, o.blockAtX / block * block,
                                      o.blockAtY / block * block, o.levels);
  if (o.json) {
    nlohmann::ordered_json summary = {
        {"image1", {{"path", o.inputs[0]}, {"width", buffers.width}, {"height", buffers.height}}},
        {"image2", {{"path", o.inputs[1]}, {"width", buffers.width}, {"height", buffers.height}}},
        {"parameters",
         {{"block", block}, {"range", o.parameters.searchRange},
          {"direction", o.parameters.direction}, {"levels", o.levels}}},
        {"block_at", {{"pixel_x", o.blockAtX}, {"pixel_y", o.blockAtY}, {"x", match.x},
                      {"y", match.y}, {"dx", match.dx}, {"dy", match.dy}}}};
    out << summary.dump(2) << "\n";
    return kBatchSuccess;
  }
  out << ImageLine(FileName(o.inputs[0]), buffers.width, buffers.height) << "\n"
      << ImageLine(FileName(o.inputs[1]), buffers.width, buffers.height) << "\n"
      << "block at (" << match.x << ", " << match.y << "): displacement (" << match.dx << ", "
      << match.dy << ")\n";
  return kBatchSuccess;
}

// Names a heuristic's run; the exact search's texts stay as the viewer's.
std::string MethodLine(const BatchOptions& o) {
  return std::string("method: ") + SearchMethodName(o.parameters.method);
}

// --compare's outputs: the table (or its JSON) and, with --out, compare.csv.
int FinishComparison(const BatchOptions& o, const MethodComparison& comparison,
                     std::ostream& out, std::ostream& err) {
  if (!o.outFolder.empty()) {
    const std::string problem =
        WriteTextFiles(o.outFolder, {{"compare.csv", comparison.Csv()}});
    if (!problem.empty()) return Fail(err, problem);
  }
  if (o.json)
    out << comparison.Json().dump(2) << "\n";
  else
    comparison.PrintTable(out);
  return kBatchSuccess;
}

void PrintPair(const BatchOptions& o, const RunRecord& record, std::ostream& out) {
  if (o.json) {
    out << SummaryJson(record).dump(2) << "\n";
    return;
  }
  out << ImageLine(FileName(record.image1), record.width, record.height) << "\n"
      << ImageLine(FileName(record.image2), record.width, record.height) << "\n"
      << RunLine(record) << "\n";
  if (o.parameters.method != SearchMethod::kExact) out << MethodLine(o) << "\n";
  if (record.withStats) PrintStats(out, *record.run, record.parameters.blockSize);
  if (record.verified) out << VerifyLine(record) << "\n";
}

int RunOnePair(const BatchOptions& o, std::ostream& out, std::ostream& err) {
  MemoryAdmission admission(o.parameters.blockSize);
  RgbFrame images[2];
  for (int i = 0; i < 2; ++i) {
    const MediaFailure failure = DecodeImageFile(o.inputs[i], admission.Check(), images[i]);
    if (failure != MediaFailure::kNone)
      return Fail(err, ReadFailure(o.inputs[i], failure, admission));
  }
  const std::string problem =
      FramePairProblem(o.inputs[0], images[0], o.inputs[1], images[1], o.parameters.blockSize);
  if (!problem.empty()) return Fail(err, problem);
  PairBuffers buffers(std::move(images[0]), std::move(images[1]));
  if (o.blockAt) return RunBlockAt(o, buffers, out, err);

  if (!o.outFolder.empty()) {
    const std::string folderProblem = PrepareOutputFolder(o.outFolder);
    if (!folderProblem.empty()) return Fail(err, folderProblem);
  }
  if (o.compare) {
    MethodComparison comparison(o.parameters);
    comparison.AddPair(buffers.View(), 0);
    return FinishComparison(o, comparison, out, err);
  }
  PairOutcome outcome;
  RunPair(buffers, o, o.inputs[0], o.inputs[1], outcome);
  if (!o.outFolder.empty()) {
    const std::string written = WriteRunFiles(o.outFolder, outcome.record);
    if (!written.empty()) return Fail(err, written);
  }
  PrintPair(o, outcome.record, out);
  return PairStatus(outcome.record, err);
}

// ---------------------------------------------------------------------------
// Sequences: a list of image files or the frames of one clip.

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual int Count() const = 0;
  virtual std::string Name(int k) const = 0;
  // Frame k, or the message of why it cannot be read.
  virtual std::string Read(int k, RgbFrame& frame) = 0;
};

class FileList : public FrameSource {
 public:
  FileList(std::vector<std::string> paths, int blockSize)
      : paths_(std::move(paths)), admission_(blockSize) {}
  int Count() const override { return static_cast<int>(paths_.size()); }
  std::string Name(int k) const override { return paths_[static_cast<size_t>(k)]; }
  std::string Read(int k, RgbFrame& frame) override {
    const MediaFailure failure = DecodeImageFile(Name(k), admission_.Check(), frame);
    return failure == MediaFailure::kNone ? std::string()
                                          : ReadFailure(Name(k), failure, admission_);
  }

 private:
  std::vector<std::string> paths_;
  MemoryAdmission admission_;
};

class Clip : public FrameSource {
 public:
  Clip(std::string path, int blockSize) : path_(std::move(path)), admission_(blockSize) {}
  std::string Open(const ClipOptions& options) {
    const MediaFailure failure = reader_.Open(path_, options, admission_.Check());
    return failure == MediaFailure::kNone ? std::string()
                                          : ReadFailure(path_, failure, admission_);
  }
  int Count() const override { return reader_.FrameCount(); }
  std::string Name(int k) const override { return ClipFrameName(path_, k); }
  std::string Read(int k, RgbFrame& frame) override {
    const MediaFailure failure = reader_.ReadFrame(k, frame);
    return failure == MediaFailure::kNone ? std::string()
                                          : ReadFailure(Name(k), failure, admission_);
  }

 private:
  std::string path_;
  MemoryAdmission admission_;
  ClipReader reader_;
};

// Every file of a list is decoded once before any pair runs, so that a bad
// file stops the run before anything is written.
std::string CheckFileList(FileList& files, int blockSize) {
  RgbFrame first;
  for (int k = 0; k < files.Count(); ++k) {
    RgbFrame frame;
    const std::string problem = files.Read(k, frame);
    if (!problem.empty()) return problem;
    if (k == 0) first = std::move(frame);
    const std::string pairProblem =
        FramePairProblem(files.Name(0), first, files.Name(k), k == 0 ? first : frame, blockSize);
    if (!pairProblem.empty()) return pairProblem;
  }
  return std::string();
}

std::string OpenSource(const BatchOptions& o, std::unique_ptr<FrameSource>& source) {
  const int block = o.parameters.blockSize;
  if (o.IsClip()) {
    auto clip = std::make_unique<Clip>(o.inputs[0], block);
    const std::string problem = clip->Open(o.clip);
    source = std::move(clip);
    return problem;
  }
  auto files = std::make_unique<FileList>(o.inputs, block);
  const std::string problem = CheckFileList(*files, block);
  source = std::move(files);
  return problem;
}

// The first frames k of the pairs this shard runs, in order.
std::string PlanPairs(const BatchOptions& o, int frameCount, std::vector<int>& pairs) {
  if (frameCount < 2)
    return (o.IsClip() ? o.inputs[0] + " has " : "the sequence has ") +
           std::to_string(frameCount) + (frameCount == 1 ? " frame" : " frames") +
           ": a sequence needs at least two";
  const int first = o.hasFrames ? o.firstFrame : 0;
  const int last = o.hasFrames ? o.lastFrame : frameCount - 1;
  if (last >= frameCount)
    return "--frames " + std::to_string(first) + ":" + std::to_string(last) +
           " goes past the last frame, " + std::to_string(frameCount - 1);
  for (int k = first; k < last; ++k)
    if (k % o.shardCount == o.shardIndex - 1) pairs.push_back(k);
  return std::string();
}

std::string PairFolderName(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "pair_%06d", k);
  return name;
}

void DrawProgress(std::ostream& err, size_t done, size_t total) {
  const size_t width = 30;
  const size_t filled = total == 0 ? width : done * width / total;
  err << "\r[" << std::string(filled, '#') << std::string(width - filled, ' ') << "] " << done
      << "/" << total << " pairs" << std::flush;
}

struct SequenceTotals {
  double seconds = 0.0;
  double psnrSum = 0.0;
  int finitePairs = 0;
  int errorFreePairs = 0;
  std::ostringstream csv;
  nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
  SearcherCarry searcher;                     // --method's, from pair to pair
  std::unique_ptr<MethodComparison> comparison;  // with --compare
};

std::string MeanLine(const SequenceTotals& totals, size_t pairCount) {
  char psnr[kPsnrTextSize];
  FormatPsnrText(psnr, totals.finitePairs == 0
                           ? -1.0f
                           : static_cast<float>(totals.psnrSum / totals.finitePairs));
  char line[160];
  std::snprintf(line, sizeof line, "mean PSNR = %s over %zu pairs%s, total duration = %2.2fs",
                psnr, pairCount,
                totals.errorFreePairs > 0 && totals.finitePairs > 0
                    ? (" (" + std::to_string(totals.errorFreePairs) + " without error left out)")
                          .c_str()
                    : "",
                totals.seconds);
  return line;
}

void AddToTotals(const RunRecord& record, int k, SequenceTotals& totals) {
  const double milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::duration<double>(record.run->seconds))
                                  .count();
  totals.seconds += milliseconds / 1000.0;
  if (record.psnr == -1.0f) {
    ++totals.errorFreePairs;
    totals.csv << k << ',' << record.run->seconds << ",inf\n";
  } else {
    ++totals.finitePairs;
    totals.psnrSum += record.psnr;
    totals.csv << k << ',' << record.run->seconds << ',' << record.psnr << '\n';
  }
  nlohmann::ordered_json summary = SummaryJson(record);
  summary["pair"] = k;
  totals.pairs.push_back(summary);
}

std::string SequenceCsvName(const BatchOptions& o) {
  if (o.shardCount == 1) return "sequence.csv";
  return "sequence_shard_" + std::to_string(o.shardIndex) + "_of_" +
         std::to_string(o.shardCount) + ".csv";
}

// Runs pair k (frames k and k + 1), writes its files and prints its line.
int RunSequencePair(const BatchOptions& o, FrameSource& source, int k, RgbFrame& held,
                    int& heldIndex, SequenceTotals& totals, std::ostream& out,
                    std::ostream& err) {
  RgbFrame image1, image2;
  std::string problem = heldIndex == k ? std::string() : source.Read(k, held);
  if (problem.empty()) problem = source.Read(k + 1, image2);
  if (!problem.empty()) return Fail(err, problem);
  image1 = std::move(held);
  held = image2;
  heldIndex = k + 1;
  problem = FramePairProblem(source.Name(k), image1, source.Name(k + 1), image2,
                        o.parameters.blockSize);
  if (!problem.empty()) return Fail(err, problem);

  PairBuffers buffers(std::move(image1), std::move(image2));
  if (totals.comparison) {
    totals.comparison->AddPair(buffers.View(), k);
    return kBatchSuccess;
  }
  PairOutcome outcome;
  const bool heuristic = o.parameters.method != SearchMethod::kExact;
  RunPair(buffers, o, source.Name(k), source.Name(k + 1), outcome,
          heuristic ? totals.searcher.For(o.parameters, k) : nullptr);
  if (!o.outFolder.empty()) {
    const std::string folder = (std::filesystem::path(o.outFolder) / PairFolderName(k)).string();
    problem = PrepareOutputFolder(folder);
    if (problem.empty()) problem = WriteRunFiles(folder, outcome.record);
    if (!problem.empty()) return Fail(err, problem);
  }
  AddToTotals(outcome.record, k, totals);
  if (!o.json) {
    out << "pair " << k << ": " << RunLine(outcome.record) << "\n";
    if (o.stats) PrintStats(out, outcome.run, o.parameters.blockSize);
    if (o.verify) out << "pair " << k << ": " << VerifyLine(outcome.record) << "\n";
  }
  return PairStatus(outcome.record, err);
}

int RunSequence(const BatchOptions& o, std::ostream& out, std::ostream& err, bool progress) {
  std::unique_ptr<FrameSource> source;
  std::string problem = OpenSource(o, source);
  if (!problem.empty()) return Fail(err, problem);
  std::vector<int> pairs;
  problem = PlanPairs(o, source->Count(), pairs);
  if (!problem.empty()) return Fail(err, problem);
  if (!o.outFolder.empty()) {
    problem = PrepareOutputFolder(o.outFolder);
    if (!problem.empty()) return Fail(err, problem);
  }

  SequenceTotals totals;
  totals.csv << "pair,duration_s,psnr_db\n";
  if (o.compare) totals.comparison = std::make_unique<MethodComparison>(o.parameters);
  int status = kBatchSuccess;
  RgbFrame held;
  int heldIndex = -1;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (progress) DrawProgress(err, i, pairs.size());
    const int pairStatus =
        RunSequencePair(o, *source, pairs[i], held, heldIndex, totals, out, err);
    if (pairStatus == kBatchBadInput) return pairStatus;
    if (pairStatus != kBatchSuccess) status = pairStatus;
  }
  if (progress) err << "\r" << std::string(60, ' ') << "\r" << std::flush;
  if (totals.comparison) return FinishComparison(o, *totals.comparison, out, err);

  if (!o.outFolder.empty()) {
    problem = WriteTextFiles(o.outFolder, {{SequenceCsvName(o), totals.csv.str()}});
    if (!problem.empty()) return Fail(err, problem);
  }
  if (o.json) {
    nlohmann::ordered_json document = {
        {"pairs", totals.pairs},
        {"mean_psnr_db", totals.finitePairs == 0
                             ? nlohmann::ordered_json(nullptr)
                             : nlohmann::ordered_json(totals.psnrSum / totals.finitePairs)},
        {"pairs_without_error", totals.errorFreePairs},
        {"total_duration_s", totals.seconds}};
    out << document.dump(2) << "\n";
  } else {
    if (o.parameters.method != SearchMethod::kExact) out << MethodLine(o) << "\n";
    out << MeanLine(totals, pairs.size()) << "\n";
  }
  return status;
}

}  // namespace

int RunBatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             bool progress) {
  const ParsedCommandLine parsed = ParseCommandLine(args, out, err);
  if (!parsed.run) return parsed.status;
  const BatchOptions& o = parsed.options;
  return o.sequence ? RunSequence(o, out, err, progress) : RunOnePair(o, out, err);
}

void SetFieldTamperingForTesting(std::function<void(std::vector<BlockVector>&)> tamper) {
  Tampering() = std::move(tamper);
}
