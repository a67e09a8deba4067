// The figures of every pair of a clip for the chart, run in the background:
// a job over the whole clip on a thread of its own, at a low priority and
// on one core, so that what is on screen never waits for it. Window-free:
// the owner hears of new figures through a callback on the worker's thread
// and takes them on its own.
#ifndef QUENBY_VIEWER_CHART_WORKER_H
#define QUENBY_VIEWER_CHART_WORKER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/motion_engine.h"
#include "media/media.h"
#include "pipeline/pair_figures.h"
#include "pipeline/pipeline.h"

// One pair's point of the chart: the figures of the method chosen, and the
// exact search's PSNR beside a heuristic's.
struct ChartPoint {
  PairFigures figures;
  // The exact search's PSNR: the method's own for the exact search, else
  // the one of the exact search run beside it (-1 without error at all).
  double exactPsnr = -1.0;
};

// What the chart is of: a clip and the parameters of its runs.
struct ChartSubject {
  std::string clip;
  ClipOptions options;
  RunParameters parameters;
  bool operator==(const ChartSubject& o) const {
    return clip == o.clip && options.rawWidth == o.options.rawWidth &&
           options.rawHeight == o.options.rawHeight &&
           parameters.blockSize == o.parameters.blockSize &&
           parameters.searchRange == o.parameters.searchRange &&
           parameters.method == o.parameters.method;
  }
  bool operator!=(const ChartSubject& o) const { return !(*this == o); }
};

class ChartWorker {
 public:
  // `ready` is called on the worker's thread when points wait in Take()
  // or the job is over; it must not block.
  explicit ChartWorker(std::function<void()> ready);
  // Stops the job in flight and waits for its thread.
  ~ChartWorker();
  ChartWorker(const ChartWorker&) = delete;
  ChartWorker& operator=(const ChartWorker&) = delete;

  // Starts the figures of `subject`, stopping any job of another.
  void Start(const ChartSubject& subject);
  void Stop();
  const ChartSubject& Subject() const { return subject_; }
  bool Running() const { return thread_.joinable() && !finished_; }
  // The points found since the last call, in pair order.
  std::vector<ChartPoint> Take();
  // Why the job stopped before its end; empty while it runs or when it ran through.
  std::string Problem() const;
  // Blocks until the job is over (tests).
  void Wait();

 private:
  void Run(ChartSubject subject);

  std::function<void()> ready_;
  ChartSubject subject_;
  quenby::SearchWatch watch_;
  mutable std::mutex mutex_;
  std::vector<ChartPoint> points_;
  std::string problem_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

#endif  // QUENBY_VIEWER_CHART_WORKER_H
