/*
 * Carries out one job: it opens the source of the pictures, plans which neighbouring frames form
 * pairs, runs the engine on each pair in turn and hands the outcome to a sink. RunJob refuses bad
 * parameters, then lets a JobRun go through opening, planning, the pairs and the finish. Steps
 * report a problem as text, with an empty string for success, and RunJob turns exceptions into the
 * same form. The second frame of a pair, the heuristic's searcher and a method comparison live on
 * from pair to pair. Until the sink has accepted the plan the job counts as refused, and the sink
 * is then not told of its end.
 */
#include "pipeline/run_job.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "oracle/exhaustive_search.h"
#include "oracle/fractional_search.h"
#include "pipeline/memory_rule.h"

namespace {

// One hook for the whole process, built on first use. RunOnePair tests it for each run, and an
// empty function means that fields stay as the search left them.
std::function<void(std::vector<BlockVector>&)>& Tampering() {
  static std::function<void(std::vector<BlockVector>&)> tamper;
  return tamper;
}

std::string SizeText(int width, int height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// What a request asks for beyond the block size, in the form a source's MemoryAdmission is built
// from.
RunExtras ExtrasOf(const JobRequest& request) {
  RunExtras extras;
  extras.exports = request.exports;
  extras.verify = request.verify;
  extras.stepsPerPixel = StepsPerPixel(request.parameters);
  return extras;
}

// `admission` must be the one whose Check() the failed read was given, since the reason is worded
// from it.
std::string ReadFailure(const std::string& name, MediaFailure failure,
                        const MemoryAdmission& admission) {
  return "cannot read " + name + ": " + MediaFailureReason(failure, admission);
}

MediaFailure DecodeImageOrRawFrame(const std::string& path, const ClipOptions& clip,
                                   MemoryAdmission& admission, RgbFrame& image) {
  // A raw YUV file is opened as a clip and gives its frame 0. The clip options matter only on that
  // way; other files go to the image decoder without them.
  if (!IsRawYuvPath(path)) return DecodeImageFile(path, admission.Check(), image);
  ClipReader reader;
  const MediaFailure opened = reader.Open(path, clip, admission.Check());
  return opened != MediaFailure::kNone ? opened : reader.ReadFrame(0, image);
}

// A run that could not take place, with the reason the run gave.
std::string RunFailure(const std::string& reason) {
  // The reason becomes the end of a longer message, so trailing full stops and line ends go: "no
  // memory.\n" becomes "the run failed: no memory".
  std::string text = reason;
  while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
  return "the run failed: " + text;
}

// Where a job's pictures come from: frame k, by number from 0.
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
  // The value for sources without a rate; of the sources here only Clip overrides it.
  virtual double FrameRate() const { return 0.0; }
};

// One file per frame, decoded anew at each Read; nothing is kept between calls. The frame number
// in its ImageSource is -1, where a clip puts the number of the frame.
class FileList : public FrameSource {
 public:
  FileList(std::vector<std::string> paths, const ClipOptions& clip, int blockSize,
           const RunExtras& extras)
      : paths_(std::move(paths)), clip_(clip), admission_(blockSize, extras) {}
  int Count() const override { return static_cast<int>(paths_.size()); }
  ImageSource Source(int k) const override { return {paths_[static_cast<size_t>(k)], -1}; }
  std::string Read(int k, RgbFrame& frame) override {
    return DecodeImageInput(Name(k), clip_, admission_, frame);
  }

 private:
  std::vector<std::string> paths_;
  ClipOptions clip_;
  MemoryAdmission admission_;
};

// One file that holds all the frames. Open must have succeeded before the other methods are of
// use, since they all ask the reader.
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
  double FrameRate() const override { return reader_.FrameRate(); }
  std::string Read(int k, RgbFrame& frame) override {
    const MediaFailure failure = reader_.ReadFrame(k, frame);
    return failure == MediaFailure::kNone ? std::string()
                                          : ReadFailure(Name(k), failure, admission_);
  }

 private:
  std::string path_;
  MemoryAdmission admission_;
  // Declared after admission_ and therefore destroyed before it, as the reader was opened with a
  // check made by that admission.
  ClipReader reader_;
};

// Pictures the caller decoded, copied out only when a pair needs them.
class MemoryFrames : public FrameSource {
 public:
  // Keeps a reference to the caller's vector, which must outlive this object.
  explicit MemoryFrames(const std::vector<MemoryFrame>& frames) : frames_(frames) {}
  int Count() const override { return static_cast<int>(frames_.size()); }
  ImageSource Source(int k) const override { return frames_[static_cast<size_t>(k)].source; }
  std::string Read(int k, RgbFrame& frame) override {
    const MemoryFrame& given = frames_[static_cast<size_t>(k)];
    frame.width = given.width;
    frame.height = given.height;
    const size_t bytes = RgbByteCount(given.width, given.height);
    // Only a picture with a size needs pixels; a frame of 0 bytes passes here with an empty
    // buffer.
    if (!given.rgb && bytes > 0) return Name(k) + " holds no pixels";
    frame.pixels.assign(given.rgb.get(), given.rgb.get() + bytes);
    return std::string();
  }

 private:
  const std::vector<MemoryFrame>& frames_;
};

// Every file of a list is decoded once before any pair runs, so that a bad
// file stops the run before anything is written.
std::string CheckFileList(FrameSource& files, int blockSize) {
  // Holds at most two decoded pictures at a time, the first and the current one. The pixels are
  // dropped at the end, and ReadPair decodes the files again when their pair comes up.
  RgbFrame first;
  for (int k = 0; k < files.Count(); ++k) {
    RgbFrame frame;
    const std::string problem = files.Read(k, frame);
    if (!problem.empty()) return problem;
    if (k == 0) first = std::move(frame);
    // For k = 0 the pixels and size have just been moved into `first`, so that is the one to look
    // at. Comparing the first picture with itself is not idle: it refuses one that is smaller than
    // a block.
    const RgbFrame& current = k == 0 ? first : frame;
    const std::string pairProblem = PairProblem(files.Name(0), first.width, first.height,
                                                files.Name(k), current.width, current.height,
                                                blockSize);
    if (!pairProblem.empty()) return pairProblem;
  }
  return std::string();
}

// One path in a sequence job means a file with many frames; one path in a pair job is still a
// list, which PlanPairs then refuses for not having two images.
bool IsClip(const JobInput& input) { return input.sequence && input.paths.size() == 1; }

// Chooses the source: frames in memory when no paths are given, a clip for a sequence of one path,
// else a list of files. `source` may be set even when a problem is returned, so callers must go by
// the text and not by the pointer.
std::string OpenSource(const JobInput& input, const JobRequest& request,
                       std::unique_ptr<FrameSource>& source) {
  const int block = request.parameters.blockSize;
  if (input.paths.empty()) {
    source = std::make_unique<MemoryFrames>(input.frames);
    // Only the sizes are compared here, as there is nothing to decode; absent pixels come to light
    // in MemoryFrames::Read.
    for (int k = 1; k < source->Count(); ++k) {
      const MemoryFrame& first = input.frames[0];
      const MemoryFrame& frame = input.frames[static_cast<size_t>(k)];
      const std::string problem =
          PairProblem(source->Name(0), first.width, first.height, source->Name(k), frame.width,
                      frame.height, block);
      if (!problem.empty()) return problem;
    }
    return std::string();
  }
  if (IsClip(input)) {
    auto clip = std::make_unique<Clip>(input.paths[0], block, ExtrasOf(request));
    const std::string problem = clip->Open(input.clip);
    source = std::move(clip);
    return problem;
  }
  source = std::make_unique<FileList>(input.paths, input.clip, block, ExtrasOf(request));
  return CheckFileList(*source, block);
}

// A clip whose size changes between frames `first` and `last` is refused
// before any pair runs, as a file list of two sizes is.
std::string SizeChangeProblem(const JobInput& input, const FrameSource& source, int first,
                              int last) {
  const std::vector<ClipFrameSize> sizes = source.FrameSizes();
  // Starts at 1 because the first entry is the size the clip begins with, not a change.
  for (size_t i = 1; i < sizes.size(); ++i) {
    // A change at `first` itself does no harm, as all frames used then have the new size. For
    // frames 10 to 20, changes at 11 up to 20 are refused, and those at 10 or 21 are passed over.
    if (sizes[i].frame <= first || sizes[i].frame > last) continue;
    return input.paths[0] + " changes size at frame " + std::to_string(sizes[i].frame) +
           ", from " + SizeText(sizes[i - 1].width, sizes[i - 1].height) + " to " +
           SizeText(sizes[i].width, sizes[i].height);
  }
  return std::string();
}

// True when frames are missing between k and k + 1, which are then no neighbours in time.
bool SpansGap(const std::vector<ClipGap>& gaps, int k) {
  for (const ClipGap& gap : gaps)
    if (gap.afterFrame == k) return true;
  return false;
}

// The first frames k of the pairs this shard runs, in order; a pair that
// would span a gap of a lenient clip is left out. A lone pair is pair 0.
std::string PlanPairs(const JobInput& input, const FrameSource& source, JobPlan& plan) {
  // The plan is filled in as the checks go along, so after a returned problem it may be only
  // partly set.
  const int frameCount = source.Count();
  plan.frameCount = frameCount;
  plan.sequence = input.sequence;
  plan.gaps = source.Gaps();
  plan.frameRate = source.FrameRate();
  if (!input.sequence) {
    if (frameCount != 2) return "a pair needs two images, not " + std::to_string(frameCount);
    // The number names the pair in its result and to the searcher; RunPair reads frames 0 and 1
    // for such a job whatever the number is.
    plan.pairs = {input.pairNumber};
    return std::string();
  }
  if (frameCount == 1 && input.inputAlone)
    return input.paths[0] + " holds one picture: quenby-batch needs two images (or a clip)";
  if (frameCount < 2)
    return (IsClip(input) ? input.paths[0] + " has " : "the sequence has ") +
           std::to_string(frameCount) + (frameCount == 1 ? " frame" : " frames") +
           ": a sequence needs at least two";
  // Both ends are included, so frames first to last give last - first pairs.
  const int first = input.hasFrames ? input.firstFrame : 0;
  const int last = input.hasFrames ? input.lastFrame : frameCount - 1;
  if (last >= frameCount)
    return "--frames " + std::to_string(first) + ":" + std::to_string(last) +
           " goes past the last frame, " + std::to_string(frameCount - 1);
  const std::string sizeProblem = SizeChangeProblem(input, source, first, last);
  if (!sizeProblem.empty()) return sizeProblem;
  // Shards count from 1, and the frame number itself decides, not the place within the range, so
  // shards given the same range share it out without overlap. With 3 shards and frames 0 to 6,
  // shard 2 gets the pairs 1 and 4. A shard may end up with no pairs; its job then finishes
  // normally.
  for (int k = first; k < last; ++k)
    if (k % input.shardCount == input.shardIndex - 1 && !SpansGap(plan.gaps, k))
      plan.pairs.push_back(k);
  return std::string();
}

// Blocks whose vector differs from the plain exhaustive search's.
int64_t CountDifferences(const PipelineBuffers& view, const RunParameters& parameters,
                         const std::vector<BlockVector>& field, const JobControl& control) {
  // `field` must be the field before smoothing. Vectors are compared, not costs, so a block where
  // another vector ties at the same cost still counts as different if the search chose that one.
  const size_t plane = PlaneByteCount(view.width, view.height);
  const GreyImage grey1{view.width, view.height,
                        std::vector<uint8_t>(view.grey1, view.grey1 + plane)};
  const GreyImage grey2{view.width, view.height,
                        std::vector<uint8_t>(view.grey2, view.grey2 + plane)};
  std::vector<Displacement> expected;
  // Whole-pixel SAD has an exhaustive search of its own, which also reports its progress row by
  // row; the other search is called without a progress function.
  if (parameters.precision == quenby::Precision::full && parameters.cost == quenby::Cost::sad) {
    expected = exhaustive_motion_field(
        grey1, grey2, parameters.blockSize, parameters.searchRange, parameters.direction,
        [&control](int32_t done, int32_t rows) {
          if (control.stepProgress)
            control.stepProgress("verify", static_cast<double>(done) / rows);
        });
  } else {
    // The plain twin of the search between pixels and of the other costs.
    const BlockCost cost = parameters.cost == quenby::Cost::ssd    ? BlockCost::ssd
                           : parameters.cost == quenby::Cost::satd ? BlockCost::satd
                                                                   : BlockCost::sad;
    for (const FineMatch& match : fine_exhaustive_field(
             grey1, grey2, parameters.blockSize, parameters.searchRange,
             StepsPerPixel(parameters), parameters.direction, cost))
      expected.push_back({match.dx, match.dy});
  }
  // Sent once the search is over; -1 lies outside the shares from 0 to 1 and so cannot be taken
  // for one.
  if (control.stepProgress) control.stepProgress("verify", -1.0);
  // Blocks that only one of the fields has count as different: 100 expected against 98 found, with
  // one unequal vector among the 98, gives 3. The smaller size is taken from the larger because
  // size_t cannot go below zero.
  int64_t differing = static_cast<int64_t>(expected.size() > field.size()
                                               ? expected.size() - field.size()
                                               : field.size() - expected.size());
  for (size_t k = 0; k < expected.size() && k < field.size(); ++k)
    if (expected[k].dx != field[k].dx || expected[k].dy != field[k].dy) ++differing;
  return differing;
}

// One pair's run into its result; returns why it failed, or an empty string
// (with *stopped when the watch stopped it).
std::string RunOnePair(quenby::MotionEngine& engine, RunImages&& images,
                       const ImageSource& source1, const ImageSource& source2,
                       const JobRequest& request, const JobControl& control,
                       MethodSearcher* searcher, const TrueFlow* truth, PairResult& result,
                       bool* stopped) {
  // Points into the buffers of `images`, so it may be used only until RecordOfRun takes them over
  // below.
  const PipelineBuffers view = images.View();
  RunRequests requests;
  requests.searcher = searcher;
  requests.plotVectors = request.plotVectors;
  requests.countWork = request.countWork;
  requests.countSearch = request.countSearch;
  requests.watch = control.watch;
  // The function is set only when there is somebody to tell, since calling an empty std::function
  // throws.
  if (control.stepProgress)
    requests.countProgress = [&control](double share) { control.stepProgress("stats", share); };
  FrameRun run;
  if (request.againstExact)
    RunAgainstExact(engine, view, request.parameters, requests, &run, &result.check);
  else
    RunFullFrame(engine, view, request.parameters, requests, &run);
  if (request.countSearch && control.stepProgress) control.stepProgress("stats", -1.0);
  // The empty text alone would look like success; it is *stopped that keeps RunPair from handing
  // over a result without a field.
  if (run.stopped) {
    *stopped = true;
    return std::string();
  }
  if (!run.failure.empty()) return run.failure;
  // Changes the field that the verification below reads, so that a test can make it find
  // differences.
  if (Tampering()) Tampering()(run.searchedField);
  // Without smoothing the final field is the searched one, so the two are kept equal; a smoothed
  // field is left as it is.
  if (Tampering() && !request.parameters.smooth) run.field = run.searchedField;

  // Compares the searched field, because smoothing may replace vectors that the search had found
  // correctly. It has to happen before the images and the run are moved away.
  const int64_t differing =
      request.verify ? CountDifferences(view, request.parameters, run.searchedField, control) : 0;
  // Copied now, since the images are moved into the record next.
  if (request.keepPlanes) {
    result.grey1 = images.grey1;
    result.grey2 = images.grey2;
  }
  result.record = RecordOfRun(std::move(images), request.parameters, std::move(run), source1,
                              source2, request.sads);
  result.record.withStats = request.countSearch;
  result.record.outputs = request.outputs;
  result.record.verified = request.verify;
  result.record.differingBlocks = differing;
  if (truth != nullptr) {
    result.record.truthPath = request.truthPath;
    // `run` was moved into the record, so the field is read from there. This is the final field,
    // after any smoothing.
    result.record.truth = MeasureAgainstTruth(*truth, result.record.run.field, request.parameters);
  }
  return std::string();
}

// Frames k and k + 1 of the source, the second kept for the next pair.
struct HeldFrame {
  RgbFrame frame;
  // -1 equals no frame number, so the first pair reads both of its frames.
  int index = -1;
};

std::string ReadPair(FrameSource& source, int k, int blockSize, HeldFrame& held,
                     RgbFrame& image1, RgbFrame& image2) {
  // After pair 4 frame 5 is held, so pair 5 reads only frame 6. When a shard or a gap makes the
  // plan jump, say from pair 1 to pair 4, the held frame 2 does not fit and both frames are read.
  std::string problem = held.index == k ? std::string() : source.Read(k, held.frame);
  if (problem.empty()) problem = source.Read(k + 1, image2);
  if (!problem.empty()) return problem;
  image1 = std::move(held.frame);
  // A copy, not a move: the run takes over the pixels of image2, and the next pair still needs
  // them.
  held.frame = image2;
  held.index = k + 1;
  return PairProblem(source.Name(k), image1.width, image1.height, source.Name(k + 1),
                     image2.width, image2.height, blockSize);
}

// The state of one job, for a single call of Run. The outcome is a member rather than a local of
// Run, so that Failed can still report the plan and the pairs handed over after an exception has
// left Run.
class JobRun {
 public:
  JobRun(quenby::MotionEngine& engine, const JobInput& input, const JobRequest& request,
         JobSink& sink, const JobControl& control)
      : engine_(engine), input_(input), request_(request), sink_(sink), control_(control) {}

  JobOutcome Run() {
    // Holds until the sink accepts the plan, so each early return before that point reports a
    // refused job.
    outcome_.refused = true;
    std::unique_ptr<FrameSource> source;
    std::string problem;
    // Read ahead of the pictures, so that an unreadable file ends the job before any of them is
    // decoded.
    if (!request_.truthPath.empty()) {
      truth_ = std::make_unique<TrueFlow>();
      problem = ReadFlowFile(request_.truthPath, *truth_);
      if (!problem.empty()) return Ended(problem);
    }
    problem = OpenSource(input_, request_, source);
    if (problem.empty()) problem = PlanPairs(input_, *source, outcome_.plan);
    if (problem.empty()) problem = sink_.OnPlan(outcome_.plan);
    if (!problem.empty()) return Ended(problem);
    outcome_.refused = false;
    if (request_.compare) {
      comparison_ = std::make_unique<MethodComparison>(request_.parameters);
      // The comparison gets a bare pointer, which is null when no true flow was given; truth_
      // keeps the ownership.
      comparison_->SetTruth(truth_.get());
    }
    const std::vector<int>& pairs = outcome_.plan.pairs;
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (control_.pairProgress) control_.pairProgress(i, pairs.size());
      // Catches a stop requested between two pairs; during an exact search the watch itself stops
      // the engine, and RunPair sets outcome_.stopped.
      if (Stopping()) {
        outcome_.stopped = true;
        return Ended(std::string());
      }
      problem = RunPair(*source, pairs[i]);
      if (!problem.empty() || outcome_.stopped) return Ended(problem);
    }
    if (comparison_) problem = sink_.OnComparison(*comparison_);
    if (!problem.empty()) return Ended(problem);
    // Does not go through Ended, which would tell the sink a second time, and as of a job cut
    // short.
    const std::string finished = sink_.OnFinish(true);
    outcome_.problem = finished;
    return outcome_;
  }

  // The flag is atomic because another thread sets it while the job runs.
  bool Stopping() const { return control_.watch && control_.watch->stop.load(); }

  // The job as far as it came, ended by a failure thrown from a step.
  JobOutcome Failed(const std::string& reason) {
    // Telling the sink may throw as well, for instance when memory is still short. The first
    // reason is then kept and the outcome returned without the sink's answer.
    try {
      return Ended(reason);
    } catch (const std::exception&) {
      outcome_.problem = reason;
      return outcome_;
    }
  }

 private:
  // The sink hears that the job ended early; a problem of its own (the last
  // pair's files) is the outcome's when the job had none.
  JobOutcome Ended(const std::string& problem) {
    outcome_.problem = problem;
    // A sink that never accepted a plan is not told of an end.
    const std::string finished = outcome_.refused ? std::string() : sink_.OnFinish(false);
    if (outcome_.problem.empty()) outcome_.problem = finished;
    return outcome_;
  }

  // Pair k of the plan: frames `first` and `first` + 1 of the source.
  std::string RunPair(FrameSource& source, int k) {
    // In a sequence the pair's number is also the number of its first frame; a lone pair has only
    // frames 0 and 1.
    const int first = input_.sequence ? k : 0;
    RgbFrame image1, image2;
    std::string problem =
        ReadPair(source, first, request_.parameters.blockSize, held_, image1, image2);
    if (!problem.empty()) return problem;
    // The size can be compared only now that the pictures are decoded, so a true flow of the wrong
    // size ends the job at its first pair and not at the plan.
    if (truth_) {
      problem = FlowSizeProblem(request_.truthPath, *truth_, image1.width, image1.height);
      if (!problem.empty()) return problem;
    }
    RunImages images(image1.width, image1.height, std::move(image1.pixels),
                     std::move(image2.pixels));
    // A comparing job gives the sink nothing pair by pair: AddPair gathers the results, and Run
    // hands them over once after the last pair. The count still goes up, as the pair is done.
    if (comparison_) {
      comparison_->AddPair(engine_, images.View(), k);
      ++outcome_.pairsHandedOver;
      return std::string();
    }
    const bool heuristic = request_.parameters.method != SearchMethod::kExact;
    // A heuristic predicting from earlier pairs carries them over a sequence.
    SearcherCarry* carry = request_.carry ? request_.carry : input_.sequence ? &carry_ : nullptr;
    // The caller's own carry goes first, then this job's for a sequence. A lone pair without one,
    // and the exact search, pass null. The pair's number goes along, since pairs need not follow
    // one another without a jump.
    MethodSearcher* searcher = heuristic && carry ? carry->For(request_.parameters, k) : nullptr;
    auto result = std::make_shared<PairResult>();
    result->pair = k;
    bool stopped = false;
    problem = RunOnePair(engine_, std::move(images), source.Source(first),
                         source.Source(first + 1), request_, control_, searcher, truth_.get(),
                         *result, &stopped);
    if (stopped) {
      outcome_.stopped = true;
      return std::string();
    }
    if (!problem.empty()) return RunFailure(problem);
    problem = sink_.OnPair(std::move(result));
    // A pair counts only once the sink has taken it without a problem.
    if (problem.empty()) ++outcome_.pairsHandedOver;
    return problem;
  }

  quenby::MotionEngine& engine_;
  // These are references to RunJob's arguments, which outlive this object.
  const JobInput& input_;
  const JobRequest& request_;
  JobSink& sink_;
  const JobControl& control_;
  JobOutcome outcome_;
  HeldFrame held_;
  SearcherCarry carry_;
  std::unique_ptr<TrueFlow> truth_;
  // Declared after truth_, so it is destroyed first and its pointer to the true flow stays valid
  // for its whole life.
  std::unique_ptr<MethodComparison> comparison_;
};

}  // namespace

JobOutcome RunJob(quenby::MotionEngine& engine, const JobInput& input, const JobRequest& request,
                  JobSink& sink, const JobControl& control) {
  // Comes before any source is opened; the sink hears nothing of a job refused here.
  if (const char* problem = RunParameterProblem(request.parameters)) {
    JobOutcome refused;
    refused.refused = true;
    refused.problem = problem;
    return refused;
  }
  // Made outside the try block so that the handlers can still reach it and end the job with what
  // it has done so far.
  JobRun run(engine, input, request, sink, control);
  try {
    return run.Run();
  } catch (const std::bad_alloc&) {
    // This handler must stand before the one for std::exception, from which bad_alloc derives, or
    // its plain wording would never be used.
    return run.Failed(RunFailure("not enough memory"));
  } catch (const std::exception& failure) {
    return run.Failed(RunFailure(failure.what()));
  }
}

// The path serves as the picture's name in the message. FileList reads through this function too,
// so its files fail with the same words.
std::string DecodeImageInput(const std::string& path, const ClipOptions& clip,
                        MemoryAdmission& admission, RgbFrame& image) {
  const MediaFailure failure = DecodeImageOrRawFrame(path, clip, admission, image);
  return failure == MediaFailure::kNone ? std::string() : ReadFailure(path, failure, admission);
}

// The hook stays in force for later jobs until it is replaced; an empty function switches it off.
void SetFieldTamperingForTesting(std::function<void(std::vector<BlockVector>&)> tamper) {
  Tampering() = std::move(tamper);
}
