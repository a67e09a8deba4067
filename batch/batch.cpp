#include "batch/batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>

#include "pipeline/method_comparison.h"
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

// Whether --out writes this result file (a name of RunFileNames()).
bool Writes(const BatchOptions& o, const std::string& output) {
  return !o.outFolder.empty() &&
         (o.outputs.empty() ||
          std::find(o.outputs.begin(), o.outputs.end(), output) != o.outputs.end());
}

// What the memory rule counts beyond the viewer's run for these options.
RunExtras ExtrasOf(const BatchOptions& o) {
  RunExtras extras;
  extras.exports = !o.outFolder.empty();
  extras.verify = o.verify;
  return extras;
}

std::string ReadFailure(const std::string& name, MediaFailure failure,
                        const MemoryAdmission& admission) {
  return "cannot read " + name + ": " + MediaFailureReason(failure, admission);
}

// An image file, or the first frame of a raw .yuv file of the size given.
MediaFailure DecodeInput(const std::string& path, const ClipOptions& clip,
                         MemoryAdmission& admission, RgbFrame& image) {
  if (!IsRawYuvPath(path)) return DecodeImageFile(path, admission.Check(), image);
  ClipReader reader;
  const MediaFailure opened = reader.Open(path, clip, admission.Check());
  return opened != MediaFailure::kNone ? opened : reader.ReadFrame(0, image);
}

// Everything a pair's run needs to hold, owned here.
struct PairBuffers : RunImages {
  PairBuffers(RgbFrame image1, RgbFrame image2)
      : RunImages(image1.width, image1.height, std::move(image1.pixels),
                  std::move(image2.pixels)) {}
};

// A line on a terminal that tells how far a long step is, redrawn only
// when its whole percentage changes; cleared when the step ends.
class StepProgress {
 public:
  StepProgress(std::ostream* err, const char* step) : err_(err), step_(step) {}
  ~StepProgress() {
    if (err_ && shown_ >= 0) *err_ << "\r" << std::string(40, ' ') << "\r" << std::flush;
  }
  StepProgress(const StepProgress&) = delete;
  StepProgress& operator=(const StepProgress&) = delete;
  void Show(double share) {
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

// Blocks whose vector differs from the plain exhaustive search's.
int64_t CountDifferences(const PipelineBuffers& view, const RunParameters& parameters,
                         const std::vector<BlockVector>& field, StepProgress& progress) {
  const size_t plane = PlaneByteCount(view.width, view.height);
  const GreyImage grey1{view.width, view.height, std::vector<uint8_t>(view.grey1, view.grey1 + plane)};
  const GreyImage grey2{view.width, view.height, std::vector<uint8_t>(view.grey2, view.grey2 + plane)};
  const std::vector<Displacement> expected = exhaustive_motion_field(
      grey1, grey2, parameters.blockSize, parameters.searchRange, parameters.direction,
      [&progress](int32_t done, int32_t rows) { progress.Show(static_cast<double>(done) / rows); });
  int64_t differing = static_cast<int64_t>(expected.size() > field.size()
                                               ? expected.size() - field.size()
                                               : field.size() - expected.size());
  for (size_t k = 0; k < expected.size() && k < field.size(); ++k)
    if (expected[k].dx != field[k].dx || expected[k].dy != field[k].dy) ++differing;
  return differing;
}

// The --out folder, created when missing; the folders this run created are
// removed again when it leaves nothing in them (a failure, a full disk).
class OutputFolder {
 public:
  OutputFolder() = default;
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  ~OutputFolder() {
    std::error_code error;
    for (const std::filesystem::path& folder : created_) std::filesystem::remove(folder, error);
  }
  std::string Prepare(const std::string& folder) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(folder, error);
    for (; !error && !std::filesystem::exists(path, error) && path != path.parent_path();
         path = path.parent_path())
      created_.push_back(path);
    return PrepareOutputFolder(folder);
  }

 private:
  std::vector<std::filesystem::path> created_;  // deepest first
};

// The parameters a summary.json in `folder` was made with; null when there
// is none or it cannot be read.
nlohmann::ordered_json ParametersInFolder(const std::filesystem::path& folder) {
  std::ifstream file(folder / "summary.json");
  if (!file) return nullptr;
  const nlohmann::ordered_json summary = nlohmann::ordered_json::parse(file, nullptr, false);
  if (summary.is_discarded() || !summary.is_object() || !summary.contains("parameters"))
    return nullptr;
  return summary["parameters"];
}

// Results that other parameters made in the --out folder are not replaced
// unless --overwrite says so: a second run with other options into the same
// folder would otherwise mix two runs' pairs.
std::string ForeignResultsProblem(const BatchOptions& o) {
  if (o.outFolder.empty() || o.overwrite) return std::string();
  RunRecord current;
  current.parameters = o.parameters;
  const nlohmann::ordered_json expected = SummaryJson(current)["parameters"];
  std::vector<std::filesystem::path> folders = {o.outFolder};
  std::error_code error;
  for (std::filesystem::directory_iterator it(o.outFolder, error), end; !error && it != end;
       it.increment(error))
    if (it->path().filename().string().rfind("pair_", 0) == 0) folders.push_back(it->path());
  for (const std::filesystem::path& folder : folders) {
    const nlohmann::ordered_json found = ParametersInFolder(folder);
    if (found.is_null() || found == expected) continue;
    return (folder / "summary.json").string() + " holds results made with other parameters (" +
           found.dump() + "): give --overwrite to replace them";
  }
  return std::string();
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

// `progressTo`, when given, shows how far the slow checks (--stats, --verify) are.
void RunPair(PairBuffers& buffers, const BatchOptions& o, const ImageSource& source1,
             const ImageSource& source2, PairOutcome& outcome, std::ostream* progressTo,
             MethodSearcher* searcher = nullptr) {
  const PipelineBuffers view = buffers.View();
  RunRequests requests;
  requests.searcher = searcher;
  requests.plotVectors = Writes(o, "vectors_plain");
  requests.countWork = Writes(o, "work");
  requests.countSearch = o.stats;
  StepProgress statsProgress(o.stats ? progressTo : nullptr, "stats");
  requests.countProgress = [&statsProgress](double share) { statsProgress.Show(share); };
  RunFullFrame(view, o.parameters, requests, &outcome.run);
  if (Tampering()) Tampering()(outcome.run.searchedField);
  if (Tampering() && !o.parameters.smooth) outcome.run.field = outcome.run.searchedField;

  outcome.record = RecordOfRun(view, o.parameters, outcome.run, source1, source2,
                               Writes(o, "field"));
  RunRecord& record = outcome.record;
  record.withStats = o.stats;
  record.outputs = o.outputs;
  if (o.verify) {
    record.verified = true;
    StepProgress verifyProgress(progressTo, "verify");
    record.differingBlocks =
        CountDifferences(view, o.parameters, outcome.run.searchedField, verifyProgress);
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

int RunOnePair(const BatchOptions& o, std::ostream& out, std::ostream& err, bool progress) {
  MemoryAdmission admission(o.parameters.blockSize, ExtrasOf(o));
  RgbFrame images[2];
  for (int i = 0; i < 2; ++i) {
    const MediaFailure failure = DecodeInput(o.inputs[i], o.clip, admission, images[i]);
    if (failure != MediaFailure::kNone)
      return Fail(err, ReadFailure(o.inputs[i], failure, admission));
  }
  const std::string problem =
      FramePairProblem(o.inputs[0], images[0], o.inputs[1], images[1], o.parameters.blockSize);
  if (!problem.empty()) return Fail(err, problem);
  PairBuffers buffers(std::move(images[0]), std::move(images[1]));
  if (o.blockAt) return RunBlockAt(o, buffers, out, err);

  const std::string foreign = ForeignResultsProblem(o);
  if (!foreign.empty()) return Fail(err, foreign);
  OutputFolder folder;
  if (!o.outFolder.empty()) {
    const std::string folderProblem = folder.Prepare(o.outFolder);
    if (!folderProblem.empty()) return Fail(err, folderProblem);
  }
  if (o.compare) {
    MethodComparison comparison(o.parameters);
    comparison.AddPair(buffers.View(), 0);
    return FinishComparison(o, comparison, out, err);
  }
  PairOutcome outcome;
  RunPair(buffers, o, ImageSource{o.inputs[0], -1}, ImageSource{o.inputs[1], -1}, outcome,
          progress ? &err : nullptr);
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
  virtual ImageSource Source(int k) const = 0;
  std::string Name(int k) const { return SourceName(Source(k)); }
  // Frame k, or the message of why it cannot be read.
  virtual std::string Read(int k, RgbFrame& frame) = 0;
  // Where a clip read leniently misses frames, and where its size changes.
  virtual std::vector<ClipGap> Gaps() const { return {}; }
  virtual std::vector<ClipFrameSize> FrameSizes() const { return {}; }
};

class FileList : public FrameSource {
 public:
  FileList(std::vector<std::string> paths, const ClipOptions& clip, int blockSize,
           const RunExtras& extras)
      : paths_(std::move(paths)), clip_(clip), admission_(blockSize, extras) {}
  int Count() const override { return static_cast<int>(paths_.size()); }
  ImageSource Source(int k) const override { return {paths_[static_cast<size_t>(k)], -1}; }
  std::string Read(int k, RgbFrame& frame) override {
    const MediaFailure failure = DecodeInput(Name(k), clip_, admission_, frame);
    return failure == MediaFailure::kNone ? std::string()
                                          : ReadFailure(Name(k), failure, admission_);
  }

 private:
  std::vector<std::string> paths_;
  ClipOptions clip_;
  MemoryAdmission admission_;
};

class Clip : public FrameSource {
 public:
  Clip(std::string path, int blockSize, const RunExtras& extras)
      : path_(std::move(path)), admission_(blockSize, extras) {}
  // Decoded whole at opening: a damaged frame or a change of size then
  // stops the run before anything is written.
  std::string Open(ClipOptions options) {
    options.decodeAtOpen = true;
    const MediaFailure failure = reader_.Open(path_, options, admission_.Check());
    return failure == MediaFailure::kNone ? std::string()
                                          : ReadFailure(path_, failure, admission_);
  }
  int Count() const override { return reader_.FrameCount(); }
  ImageSource Source(int k) const override { return {path_, k}; }
  std::vector<ClipGap> Gaps() const override { return reader_.Gaps(); }
  std::vector<ClipFrameSize> FrameSizes() const override { return reader_.FrameSizes(); }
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
    auto clip = std::make_unique<Clip>(o.inputs[0], block, ExtrasOf(o));
    const std::string problem = clip->Open(o.clip);
    source = std::move(clip);
    return problem;
  }
  auto files = std::make_unique<FileList>(o.inputs, o.clip, block, ExtrasOf(o));
  const std::string problem = CheckFileList(*files, block);
  source = std::move(files);
  return problem;
}

// A clip whose size changes between frames `first` and `last` is refused
// before any pair runs, as a file list of two sizes is.
std::string SizeChangeProblem(const BatchOptions& o, const FrameSource& source, int first,
                              int last) {
  const std::vector<ClipFrameSize> sizes = source.FrameSizes();
  for (size_t i = 1; i < sizes.size(); ++i) {
    if (sizes[i].frame <= first || sizes[i].frame > last) continue;
    return o.inputs[0] + " changes size at frame " + std::to_string(sizes[i].frame) + ", from " +
           SizeText(sizes[i - 1].width, sizes[i - 1].height) + " to " +
           SizeText(sizes[i].width, sizes[i].height);
  }
  return std::string();
}

bool SpansGap(const std::vector<ClipGap>& gaps, int k) {
  for (const ClipGap& gap : gaps)
    if (gap.afterFrame == k) return true;
  return false;
}

// The first frames k of the pairs this shard runs, in order; a pair that
// would span a gap of a lenient clip is left out.
std::string PlanPairs(const BatchOptions& o, const FrameSource& source, std::vector<int>& pairs) {
  const int frameCount = source.Count();
  if (frameCount == 1 && o.inputAlone)
    return o.inputs[0] + " holds one picture: quenby-batch needs two images (or a clip)";
  if (frameCount < 2)
    return (o.IsClip() ? o.inputs[0] + " has " : "the sequence has ") +
           std::to_string(frameCount) + (frameCount == 1 ? " frame" : " frames") +
           ": a sequence needs at least two";
  const int first = o.hasFrames ? o.firstFrame : 0;
  const int last = o.hasFrames ? o.lastFrame : frameCount - 1;
  if (last >= frameCount)
    return "--frames " + std::to_string(first) + ":" + std::to_string(last) +
           " goes past the last frame, " + std::to_string(frameCount - 1);
  const std::string sizeProblem = SizeChangeProblem(o, source, first, last);
  if (!sizeProblem.empty()) return sizeProblem;
  const std::vector<ClipGap> gaps = source.Gaps();
  for (int k = first; k < last; ++k)
    if (k % o.shardCount == o.shardIndex - 1 && !SpansGap(gaps, k)) pairs.push_back(k);
  return std::string();
}

// Names every gap of a lenient clip within the frames run, and the pair left out.
void WarnOfGaps(const BatchOptions& o, const FrameSource& source, std::ostream& err) {
  const int first = o.hasFrames ? o.firstFrame : 0;
  const int last = o.hasFrames ? o.lastFrame : source.Count() - 1;
  for (const ClipGap& gap : source.Gaps()) {
    if (gap.afterFrame < first || gap.afterFrame > last) continue;
    err << "quenby-batch: warning: " << o.inputs[0] << ": " << gap.reason;
    if (gap.afterFrame < last) err << "; pair " << gap.afterFrame << " left out";
    err << "\n";
  }
}

nlohmann::ordered_json GapsJson(const std::vector<ClipGap>& gaps) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ClipGap& gap : gaps)
    list.push_back({{"after_frame", gap.afterFrame},
                    {"missing_frames", gap.missingFrames},
                    {"reason", gap.reason}});
  return list;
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
  double seconds = 0.0;      // whole milliseconds per pair, as the text lines show them
  double exactSeconds = 0.0;  // the pairs' durations as measured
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
  std::snprintf(line, sizeof line, "mean PSNR = %s over %zu %s%s, total duration = %2.2fs",
                psnr, pairCount, pairCount == 1 ? "pair" : "pairs",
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
  totals.exactSeconds += record.run->seconds;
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

// A pair of a sequence from its run to its line: its images, run and
// record stay together, since the record points into them, until its files
// are written.
struct SequencePair {
  explicit SequencePair(int index) : k(index) {}
  int k;
  std::unique_ptr<PairBuffers> buffers;
  PairOutcome outcome;
  std::future<std::string> written;  // the files' writing, when it runs beside the next pair
};

// Reads and runs pair k (frames k and k + 1); returns why it cannot, or an
// empty string. With --compare the pair only joins the comparison.
std::string RunSequencePair(const BatchOptions& o, FrameSource& source, RgbFrame& held,
                            int& heldIndex, SequenceTotals& totals, bool progress,
                            std::ostream& err, SequencePair& pair) {
  const int k = pair.k;
  RgbFrame image1, image2;
  std::string problem = heldIndex == k ? std::string() : source.Read(k, held);
  if (problem.empty()) problem = source.Read(k + 1, image2);
  if (!problem.empty()) return problem;
  image1 = std::move(held);
  held = image2;
  heldIndex = k + 1;
  problem = FramePairProblem(source.Name(k), image1, source.Name(k + 1), image2,
                             o.parameters.blockSize);
  if (!problem.empty()) return problem;

  pair.buffers = std::make_unique<PairBuffers>(std::move(image1), std::move(image2));
  if (totals.comparison) {
    totals.comparison->AddPair(pair.buffers->View(), k);
    return std::string();
  }
  const bool heuristic = o.parameters.method != SearchMethod::kExact;
  RunPair(*pair.buffers, o, source.Source(k), source.Source(k + 1), pair.outcome,
          progress ? &err : nullptr, heuristic ? totals.searcher.For(o.parameters, k) : nullptr);
  return std::string();
}

// Starts writing the pair's files on a thread of their own, so that the
// next pair runs meanwhile.
void StartWriting(const BatchOptions& o, SequencePair& pair) {
  const RunRecord* record = &pair.outcome.record;
  const std::string folder = o.outFolder;
  const std::string name = PairFolderName(pair.k);
  try {
    pair.written = std::async(std::launch::async, [folder, name, record] {
      return WriteRunFolder(folder, name, *record);
    });
  } catch (const std::system_error&) {
    // No thread to spare: the files are written when the pair finishes.
  }
}

// Once the pair's files are written (or at once, without --out): its
// totals and its line.
int FinishSequencePair(const BatchOptions& o, SequencePair& pair, SequenceTotals& totals,
                       std::ostream& out, std::ostream& err) {
  if (totals.comparison) return kBatchSuccess;
  if (!o.outFolder.empty()) {
    const std::string problem = pair.written.valid()
                                    ? pair.written.get()
                                    : WriteRunFolder(o.outFolder, PairFolderName(pair.k),
                                                     pair.outcome.record);
    if (!problem.empty()) return Fail(err, problem);
  }
  const RunRecord& record = pair.outcome.record;
  AddToTotals(record, pair.k, totals);
  if (!o.json) {
    out << "pair " << pair.k << ": " << RunLine(record) << "\n";
    if (o.stats) PrintStats(out, pair.outcome.run, o.parameters.blockSize);
    if (o.verify) out << "pair " << pair.k << ": " << VerifyLine(record) << "\n";
  }
  return PairStatus(record, err);
}

// Whether a pair's files may be written while the next pair runs: the
// memory the two pairs hold together must be there to spare.
bool WriteWhileNextRuns(const BatchOptions& o, const SequencePair& pair) {
  if (o.outFolder.empty() || !pair.buffers) return false;
  RunExtras extras = ExtrasOf(o);
  extras.writeWhileNextRuns = true;
  return RunFitsInMemory(pair.buffers->width, pair.buffers->height, o.parameters.blockSize,
                         extras);
}

// A pair failed after earlier ones were complete: those stay, with their
// rows of the sequence CSV, and the status says the sequence stopped
// part-way. `csvWritten` tells whether the CSV could still be written.
int StoppedPartWay(const BatchOptions& o, const std::vector<int>& pairs, size_t failed,
                   const SequenceTotals& totals, std::ostream& err) {
  bool csvWritten = false;
  if (!o.outFolder.empty() && failed < pairs.size())
    csvWritten = WriteTextFiles(o.outFolder, {{SequenceCsvName(o), totals.csv.str()}}).empty();
  err << "quenby-batch: stopped part-way: " << failed << (failed == 1 ? " pair" : " pairs");
  if (failed < pairs.size()) err << " before pair " << pairs[failed];
  err << (failed == 1 ? " is" : " are") << " complete";
  if (!o.outFolder.empty())
    err << (failed == 1 ? " in its folder" : " in their folders")
        << (csvWritten ? ", with " + std::string(failed == 1 ? "its row" : "their rows") + " in " +
                             SequenceCsvName(o)
                       : std::string("; no sequence CSV written"));
  err << "\n";
  return kBatchStoppedPartWay;
}

int RunSequence(const BatchOptions& o, std::ostream& out, std::ostream& err, bool progress) {
  std::unique_ptr<FrameSource> source;
  std::string problem = OpenSource(o, source);
  if (!problem.empty()) return Fail(err, problem);
  std::vector<int> pairs;
  problem = PlanPairs(o, *source, pairs);
  if (!problem.empty()) return Fail(err, problem);
  problem = ForeignResultsProblem(o);
  if (!problem.empty()) return Fail(err, problem);
  OutputFolder folder;
  if (!o.outFolder.empty()) {
    problem = folder.Prepare(o.outFolder);
    if (!problem.empty()) return Fail(err, problem);
  }
  WarnOfGaps(o, *source, err);

  SequenceTotals totals;
  totals.csv << "pair,duration_s,psnr_db\n";
  if (o.compare) totals.comparison = std::make_unique<MethodComparison>(o.parameters);
  int status = kBatchSuccess;
  RgbFrame held;
  int heldIndex = -1;
  // The pair whose files are being written while the next one runs.
  std::unique_ptr<SequencePair> writing;
  // Finishes pair `index` of the plan; -1 to go on, else the run's status.
  const auto finish = [&](size_t index) {
    const int pairStatus = FinishSequencePair(o, *writing, totals, out, err);
    writing.reset();
    if (pairStatus == kBatchBadInput)
      return index == 0 ? pairStatus : StoppedPartWay(o, pairs, index, totals, err);
    if (pairStatus != kBatchSuccess) status = pairStatus;
    return -1;
  };
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (progress) DrawProgress(err, i, pairs.size());
    auto pair = std::make_unique<SequencePair>(pairs[i]);
    problem = RunSequencePair(o, *source, held, heldIndex, totals, progress, err, *pair);
    // The pair before is finished first: its line comes first, and only
    // complete pairs stay if this one cannot be read.
    if (writing) {
      const int stopped = finish(i - 1);
      if (stopped >= 0) return stopped;
    }
    if (!problem.empty()) {
      Fail(err, problem);
      return i == 0 ? kBatchBadInput : StoppedPartWay(o, pairs, i, totals, err);
    }
    if (!totals.comparison && WriteWhileNextRuns(o, *pair)) StartWriting(o, *pair);
    writing = std::move(pair);
    if (!writing->written.valid()) {
      const int stopped = finish(i);
      if (stopped >= 0) return stopped;
    }
  }
  if (writing) {
    const int stopped = finish(pairs.size() - 1);
    if (stopped >= 0) return stopped;
  }
  if (progress) err << "\r" << std::string(60, ' ') << "\r" << std::flush;
  if (totals.comparison) return FinishComparison(o, *totals.comparison, out, err);

  if (!o.outFolder.empty()) {
    problem = WriteTextFiles(o.outFolder, {{SequenceCsvName(o), totals.csv.str()}});
    if (!problem.empty()) {
      err << "quenby-batch: " << problem << "\n";
      return pairs.empty() ? kBatchBadInput : StoppedPartWay(o, pairs, pairs.size(), totals, err);
    }
  }
  if (o.json) {
    nlohmann::ordered_json document = {
        {"pairs", totals.pairs},
        {"mean_psnr_db", totals.finitePairs == 0
                             ? nlohmann::ordered_json(nullptr)
                             : nlohmann::ordered_json(totals.psnrSum / totals.finitePairs)},
        {"pairs_without_error", totals.errorFreePairs},
        {"total_duration_s", std::round(totals.exactSeconds * 1e6) / 1e6}};
    if (o.clip.lenient) document["gaps"] = GapsJson(source->Gaps());
    out << document.dump(2) << "\n";
  } else if (pairs.empty()) {
    out << (o.shardCount > 1 ? "no pairs in this shard" : "no pairs: every pair spans a gap")
        << "\n";
  } else {
    if (o.parameters.method != SearchMethod::kExact) out << MethodLine(o) << "\n";
    out << MeanLine(totals, pairs.size()) << "\n";
  }
  return status;
}

// Standard output that could not be written (a full disk, /dev/full) is
// reported: the summary it should hold is lost.
int CheckedOutput(std::ostream& out, std::ostream& err, int status) {
  errno = 0;
  out.flush();
  const int error = errno;
  if (out) return status;
  err << "quenby-batch: cannot write to standard output: "
      << (error != 0 ? std::strerror(error) : "the stream refused the text") << "\n";
  return status == kBatchSuccess ? kBatchVerifyFailed : status;
}

}  // namespace

int RunBatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             bool progress) {
  const ParsedCommandLine parsed = ParseCommandLine(args, out, err);
  if (!parsed.run) return parsed.status;
  const BatchOptions& o = parsed.options;
  const int status = o.sequence ? RunSequence(o, out, err, progress) : RunOnePair(o, out, err, progress);
  return CheckedOutput(out, err, status);
}

void SetFieldTamperingForTesting(std::function<void(std::vector<BlockVector>&)> tamper) {
  Tampering() = std::move(tamper);
}
