/*
 * Computes the chart's points for a whole clip on a background thread and queues them for the
 * owner. Start ends any earlier job, empties the queue and launches Run, whose sink appends each
 * pair's point and calls the ready callback; the owner then empties the queue with Take. The queue
 * and the problem text are shared under one mutex, while the stop request travels through the
 * search watch.
 */
#include "viewer/chart_worker.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "pipeline/run_job.h"

namespace {

// Hands each pair's point over as soon as it is done.
class ChartSink : public JobSink {
 public:
  ChartSink(std::mutex& mutex, std::vector<ChartPoint>& points, std::function<void()>& ready)
      : mutex_(mutex), points_(points), ready_(ready) {}
  std::string OnPair(std::shared_ptr<PairResult> pair) override {
    ChartPoint point;
    point.figures = FiguresOfPair(pair->pair, pair->record);
    // The loss is the exact PSNR less the heuristic's.
    point.exactPsnr = pair->check.empty() ? point.figures.psnr
                                          : pair->check.loss.psnr + pair->check.loss.psnrLoss;
    {
      // Released before ready_ is called, so a callback that takes the lock itself cannot
      // deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      points_.push_back(point);
    }
    ready_();
    return std::string();
  }

 private:
  std::mutex& mutex_;
  std::vector<ChartPoint>& points_;
  std::function<void()>& ready_;
};

}  // namespace

ChartWorker::ChartWorker(std::function<void()> ready) : ready_(std::move(ready)) {}

ChartWorker::~ChartWorker() { Stop(); }

// The flag comes before the join, which would otherwise last until the clip's end, and is cleared
// after it so that the next job can run.
void ChartWorker::Stop() {
  watch_.stop = true;
  if (thread_.joinable()) thread_.join();
  watch_.stop = false;
}

void ChartWorker::Start(const ChartSubject& subject) {
  // Assigning to a std::thread that is still joinable terminates the program, and a late point of
  // the old job would land in the new queue.
  Stop();
  subject_ = subject;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    points_.clear();
    problem_.clear();
  }
  // Reset before the thread exists, or it could overwrite the new job's own true.
  finished_ = false;
  thread_ = std::thread([this, subject] { Run(subject); });
}

void ChartWorker::Wait() {
  if (thread_.joinable()) thread_.join();
}

std::vector<ChartPoint> ChartWorker::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ChartPoint> taken;
  taken.swap(points_);
  return taken;
}

std::string ChartWorker::Problem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problem_;
}

void ChartWorker::Run(ChartSubject subject) {
  // The runs on screen come first: this thread yields to them.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 15);
  quenby::EngineOptions options = quenby::default_engine_options();
  options.threads = 1;
  quenby::MotionEngine engine(options);
  JobInput input;
  input.paths = {subject.clip};
  input.sequence = true;
  input.clip = subject.options;
  JobRequest request;
  request.parameters = subject.parameters;
  request.sads = true;
  // The exact method needs no second search: its own PSNR serves as the exact one.
  request.againstExact = subject.parameters.method != SearchMethod::kExact;
  ChartSink sink(mutex_, points_, ready_);
  JobControl control;
  control.watch = &watch_;
  std::string problem;
  // An exception leaving the thread's function would end the program.
  try {
    const JobOutcome outcome = RunJob(engine, input, request, sink, control);
    // Being stopped is not reported as a problem.
    if (!outcome.stopped) problem = outcome.problem;
  } catch (const std::exception& e) {
    problem = e.what();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    problem_ = problem;
  }
  // Set after problem_, so whoever sees the job finished can already read why.
  finished_ = true;
  ready_();
}
