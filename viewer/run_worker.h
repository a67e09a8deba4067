// The viewer's full-frame runs on a thread of their own, so that the window
// keeps answering while one runs. Only the latest request matters: a new
// one drops the one waiting and stops the one running. Window-free: the
// owner hears of a finished run through a callback on the worker's thread
// and takes the result on its own.
#ifndef QUENBY_VIEWER_RUN_WORKER_H
#define QUENBY_VIEWER_RUN_WORKER_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/motion_engine.h"
#include "methods/methods.h"
#include "results/result_files.h"
#include "pipeline/method_comparison.h"
#include "pipeline/method_loss.h"
#include "pipeline/motion_vectors.h"

// One pair and the parameters of its run. The images are shared, never
// written, so the window may replace its own while the run reads them.
struct ViewerRunJob {
  uint64_t id = 0;
  int width = 0;
  int height = 0;
  std::shared_ptr<const unsigned char[]> rgb1;
  std::shared_ptr<const unsigned char[]> rgb2;
  int blockSize = 8;
  int searchRange = 8;
  bool countWork = false;
  // A heuristic runs beside the exact search, which gives its loss.
  SearchMethod method = SearchMethod::kExact;
  // Full, half or quarter pixel: between pixels the prediction is interpolated.
  quenby::Precision precision = quenby::Precision::full;
  quenby::Cost cost = quenby::Cost::sad;
  // Where the images come from, as the result files name them.
  ImageSource source1;
  ImageSource source2;
  // A heuristic's predictors carried from the runs of the pairs before
  // (pair `pairNumber` of a clip follows pair pairNumber - 1); none: the
  // pair is searched on its own.
  std::shared_ptr<SearcherCarry> carry;
  int pairNumber = 0;
};

// What the window shows of a finished run: its own intensity planes,
// prediction and error, the field, and the run line's figures.
struct ViewerRunResult {
  uint64_t id = 0;
  std::unique_ptr<unsigned char[]> grey1, grey2, prediction, error;
  MotionVectors vectors;
  std::vector<uint32_t> blockWork;  // empty unless the job counted the work
  MethodCheck methodCheck;          // empty for the exact search
  long milliseconds = 0;            // the run's span, as the run line gives it
  float psnr = -1.0f;
  // The run as the result files hold it, for an export of what is shown.
  std::shared_ptr<const RunRecord> record;
  // Why the run could not take place (no memory, a failure of the run);
  // empty when it ran. The pictures are then absent.
  std::string failure;
};

// The run of one job on the calling thread with `engine`; null when `watch`
// stopped it. A run that fails, or throws, gives a result with its failure.
std::unique_ptr<ViewerRunResult> RunViewerJob(quenby::MotionEngine& engine,
                                              const ViewerRunJob& job, quenby::SearchWatch* watch);

class RunWorker {
 public:
  // The function that runs a job on the worker's thread (RunViewerJob when
  // not given: tests give others).
  using JobRunner = std::function<std::unique_ptr<ViewerRunResult>(
      quenby::MotionEngine& engine, const ViewerRunJob& job, quenby::SearchWatch* watch)>;
  // `finished` is called on the worker's thread each time a result waits
  // in TakeResult(); it must not block.
  explicit RunWorker(std::function<void()> finished, JobRunner runner = RunViewerJob);
  // Stops the run in flight and waits for the thread.
  ~RunWorker();
  RunWorker(const RunWorker&) = delete;
  RunWorker& operator=(const RunWorker&) = delete;

  // The job to run next, superseding any earlier one not yet finished.
  void Submit(ViewerRunJob job);
  // No job waiting, the one in flight stopped, no result kept.
  void Cancel();
  // The last finished run's result, once; null when there is none.
  std::unique_ptr<ViewerRunResult> TakeResult();
  // Share (0 to 1) of the rows of blocks searched by the job in flight when
  // that is job `id`; -1 otherwise.
  double Progress(uint64_t id) const;
  // Blocks until no job waits or runs, and the last one's `finished` call
  // has been made.
  void WaitUntilIdle();
  // The same for at most `milliseconds`; true when idle.
  bool WaitUntilIdleFor(int milliseconds);

 private:
  void Loop();
  bool IdleLocked() const { return !pending_ && !running_; }

  std::function<void()> finished_;
  JobRunner runner_;
  // The worker's own engine: its runs never share one with the window's.
  quenby::MotionEngine engine_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::optional<ViewerRunJob> pending_;
  bool running_ = false;
  bool stopping_ = false;
  uint64_t runningId_ = 0;
  int runningRows_ = 0;
  quenby::SearchWatch watch_;
  std::unique_ptr<ViewerRunResult> result_;
  std::thread thread_;
};

#endif  // QUENBY_VIEWER_RUN_WORKER_H
