// One job for every front end: what to read, how to search and what to
// produce go in; each pair's result, owned and complete, goes to a sink.
// quenby-batch, the viewer and the Python module only say what they want
// and present what comes out, so that they give the same answer.
#ifndef QUENBY_PIPELINE_RUN_JOB_H
#define QUENBY_PIPELINE_RUN_JOB_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/motion_engine.h"
#include "media/media.h"
#include "pipeline/memory_rule.h"
#include "pipeline/method_comparison.h"
#include "pipeline/method_loss.h"
#include "pipeline/pipeline.h"
#include "pipeline/run_record.h"

// A picture already decoded, shared and never written, with the name it goes by.
struct MemoryFrame {
  int width = 0;
  int height = 0;
  std::shared_ptr<const unsigned char[]> rgb;  // packed RGB, width x height
  ImageSource source;
};

// What a job reads.
struct JobInput {
  // Image files: two make one pair; with `sequence`, every two consecutive
  // ones make a pair. One path with `sequence` is a clip.
  std::vector<std::string> paths;
  bool sequence = false;
  bool inputAlone = false;  // one path given, not asked for as a sequence
  ClipOptions clip;
  // Pictures already decoded, read in place of `paths` when those are empty.
  std::vector<MemoryFrame> frames;
  // The number a lone pair goes by: its first frame in the caller's sequence.
  int pairNumber = 0;
  // Only frames first..last (from 0) of a sequence, and of its pairs only
  // those k with k mod shardCount == shardIndex - 1.
  bool hasFrames = false;
  int firstFrame = 0;
  int lastFrame = 0;
  int shardIndex = 1;
  int shardCount = 1;
};

// How to search, and what to produce beside the field, prediction and error.
struct JobRequest {
  RunParameters parameters;
  bool plotVectors = false;  // the engine's plot of the field
  bool countWork = false;    // the search's work per block
  bool countSearch = false;  // the search's counters and the replay (--stats)
  bool verify = false;       // every vector compared with the plain exhaustive search
  bool sads = false;         // the blocks' SADs in the record (field.csv)
  bool againstExact = false;  // a heuristic's loss against the exact search beside it
  bool keepPlanes = false;    // the intensity planes in the result
  bool compare = false;       // the exact search and every heuristic, compared
  // The result files will be written: the memory rule counts what they hold.
  bool exports = false;
  // A heuristic's predictors carried from the caller's earlier jobs on the
  // pairs before (a lone pair each); null: the job's own, over its pairs.
  SearcherCarry* carry = nullptr;
  // The result files a folder sink writes, by RunFileNames(); all when empty.
  std::vector<std::string> outputs;
  // A .flo file of the pair's true motion: every result is measured against
  // it (the job reads it first and refuses one it cannot use).
  std::string truthPath;
};

// One pair's result, owned: nothing in it points into the job.
struct PairResult {
  int pair = 0;     // k: frames k and k + 1 (0 for a lone pair)
  RunRecord record;  // everything the result files hold
  std::vector<unsigned char> grey1, grey2;  // with JobRequest::keepPlanes
  MethodCheck check;                        // with JobRequest::againstExact
};

// The pairs a job is about to run, told to the sink before any runs.
struct JobPlan {
  std::vector<int> pairs;  // the first frame k of each pair, in order
  int frameCount = 0;
  bool sequence = false;
  std::vector<ClipGap> gaps;  // where a clip read leniently misses frames
  double frameRate = 0.0;     // a clip's, as its container declares it; 0 when unknown
};

// Follows a job from another thread and stops it; all optional.
struct JobControl {
  // Stops the job between pairs and the exact search between rows of blocks.
  quenby::SearchWatch* watch = nullptr;
  // How far a long step of a pair is ("stats", "verify"), 0 to 1, and a
  // negative share once the step is over.
  std::function<void(const char* step, double share)> stepProgress;
  // Pairs run so far, of the plan's.
  std::function<void(size_t done, size_t total)> pairProgress;
};

class JobSink {
 public:
  virtual ~JobSink() = default;
  // Before any pair runs; a problem refuses the job.
  virtual std::string OnPlan(const JobPlan&) { return std::string(); }
  // Each pair's result, in the plan's order; a problem stops the job.
  virtual std::string OnPair(std::shared_ptr<PairResult> pair) = 0;
  // With JobRequest::compare, once every pair has joined the comparison.
  virtual std::string OnComparison(const MethodComparison&) { return std::string(); }
  // The job is over: `complete` when every pair of the plan was handed
  // over. A problem makes the job's outcome a failure.
  virtual std::string OnFinish(bool complete) {
    (void)complete;
    return std::string();
  }
};

struct JobOutcome {
  // Why the job stopped before its end; empty when it ran to the end.
  std::string problem;
  bool refused = false;     // stopped before any pair was handed over
  bool stopped = false;     // the control's watch stopped it
  size_t pairsHandedOver = 0;
  JobPlan plan;
};

// Runs the job with `engine`, which no other run uses meanwhile. Never
// throws: a want of memory, a thread the system refuses, or any failure of
// a step ends the job with its reason in the outcome.
JobOutcome RunJob(quenby::MotionEngine& engine, const JobInput& input, const JobRequest& request,
                  JobSink& sink, const JobControl& control = JobControl());

// An image file, or the first frame of a raw .yuv file of the size given,
// with the memory rule's check; the message of why it cannot be read, or
// an empty string.
std::string DecodeImageInput(const std::string& path, const ClipOptions& clip,
                        MemoryAdmission& admission, RgbFrame& image);

// Test seam: changes the searched field of every run before it is checked
// and handed over, as a faulty engine would. An empty function turns it off.
void SetFieldTamperingForTesting(std::function<void(std::vector<BlockVector>&)> tamper);

// A sink that keeps every pair's result, for the front ends that return them.
class CollectingSink : public JobSink {
 public:
  std::string OnPair(std::shared_ptr<PairResult> pair) override {
    pairs.push_back(std::move(pair));
    return std::string();
  }
  std::vector<std::shared_ptr<PairResult>> pairs;
};

#endif  // QUENBY_PIPELINE_RUN_JOB_H
