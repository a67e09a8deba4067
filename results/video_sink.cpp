/*
 * Turns finished pairs into a video of one result picture each, while passing every call on to the
 * next sink. OnPlan creates the temporary file and starts a thread, OnPair hands it pairs through
 * a queue, and OnFinish joins it, completes the video and gives the file its name. The queue, the
 * closing flags and the first problem are shared under one mutex and one condition variable. The
 * functions before the class choose a panel and check that it suits the search method.
 */
#include "results/video_sink.h"

#include <algorithm>
#include <system_error>
#include <utility>

bool ReadVideoPanel(const std::string& name, ResultPicture& panel) {
  const std::vector<std::string>& names = ResultPictureNames();
  const auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) return false;
  // The position in the name list is the enum value, so both must keep the same order: "sad" is
  // found at 3, which is kSad.
  panel = static_cast<ResultPicture>(found - names.begin());
  return true;
}

std::string VideoPanelList() {
  std::string list;
  for (const std::string& name : ResultPictureNames()) list += (list.empty() ? "" : ", ") + name;
  return list;
}

std::string VideoPanelProblem(ResultPicture panel, const RunParameters& parameters) {
  const bool heuristic = parameters.method != SearchMethod::kExact;
  if (panel == ResultPicture::kWork && heuristic)
    return std::string("the work panel shows the exact search's work per block: it does not go "
                       "with the heuristic ") +
           SearchMethodName(parameters.method);
  if (panel == ResultPicture::kMisses && !heuristic)
    return "the misses panel shows how far a heuristic's SAD lies above the exact search's: "
           "it needs a method other than exact";
  return std::string();
}

// Asks the job for the extra data a panel is drawn from; the other panels need nothing beyond the
// normal results.
void RequestVideoPanel(ResultPicture panel, JobRequest& request) {
  if (panel == ResultPicture::kSad) request.sads = true;
  if (panel == ResultPicture::kWork) request.countWork = true;
  if (panel == ResultPicture::kMisses) request.againstExact = true;
}

VideoSink::VideoSink(VideoSinkOptions options, JobSink& next)
    : options_(std::move(options)), next_(next), file_(options_.path) {}

// Destroying a joinable std::thread ends the program, so the thread is joined here too when
// OnFinish was not reached; a waiting pair is dropped.
VideoSink::~VideoSink() { StopEncoding(false); }

std::string VideoSink::OnPlan(const JobPlan& plan) {
  std::string problem = VideoNameProblem(options_.path);
  if (problem.empty() && VideoCodecName(VideoFormatOfPath(options_.path)).empty())
    problem = "cannot write " + options_.path + ": this FFmpeg has no encoder for it";
  // Created last, so a bad name or a missing encoder leaves no temporary file behind.
  if (problem.empty()) problem = file_.Create();
  if (!problem.empty()) return problem;
  frameRate_ = plan.frameRate;
  try {
    encoder_ = std::thread([this] { Encode(); });
  } catch (const std::system_error&) {
    file_.Discard();
    return "the run failed: the system refused a thread for the video";
  }
  return next_.OnPlan(plan);
}

std::string VideoSink::OnPair(std::shared_ptr<PairResult> pair) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // One pair waits while one is encoded: the search runs ahead by no more.
    changed_.wait(lock, [this] { return !problem_.empty() || queue_.empty(); });
    if (!problem_.empty()) return problem_;
    // The queue and the next sink share one PairResult, which the encoder may read while next_
    // handles it: neither may change it.
    queue_.push_back(pair);
  }
  changed_.notify_all();
  return next_.OnPair(std::move(pair));
}

std::string VideoSink::OnComparison(const MethodComparison& comparison) {
  return next_.OnComparison(comparison);
}

std::string VideoSink::OnFinish(bool complete) {
  std::string problem;
  if (encoder_.joinable()) {
    StopEncoding(complete);
    // Read without the lock, since the thread that sets it has been joined.
    problem = problem_;
    if (complete && problem.empty()) {
      if (writer_.FramesWritten() == 0)
        problem = "cannot write " + options_.path + ": there is no pair to show";
      else
        problem = writer_.Finish();
      if (!problem.empty() && problem.rfind("cannot write ", 0) != 0)
        problem = "cannot write " + options_.path + ": " + problem;
      if (problem.empty()) problem = file_.Publish();
      published_ = problem.empty();
    }
    if (!published_) file_.Discard();
  }
  // Called even when the video failed, so the next sink can finish; the video's problem is
  // reported first.
  const std::string after = next_.OnFinish(complete);
  return problem.empty() ? after : problem;
}

void VideoSink::StopEncoding(bool drain) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    if (!drain) aborting_ = true;
  }
  changed_.notify_all();
  if (encoder_.joinable()) encoder_.join();
}

void VideoSink::Encode() {
  for (;;) {
    std::shared_ptr<PairResult> pair;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return aborting_ || closing_ || !queue_.empty(); });
      // Closing alone does not stop the loop while a pair is queued, so a drain encodes it first;
      // aborting leaves at once.
      if (aborting_ || queue_.empty()) return;
      pair = std::move(queue_.front());
      queue_.pop_front();
    }
    changed_.notify_all();
    std::string problem;
    try {
      problem = EncodeOne(*pair);
    } catch (const std::bad_alloc&) {
      problem = "not enough memory";
    }
    // Lets go of the pair before waiting again, so its memory is not held while idle.
    pair.reset();
    if (!problem.empty()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Once set, this frees a waiting OnPair, which returns it and so stops the run.
        problem_ = problem.rfind("cannot write ", 0) == 0
                       ? problem
                       : "cannot write " + options_.path + ": " + problem;
        queue_.clear();
      }
      changed_.notify_all();
      return;
    }
  }
}

std::string VideoSink::EncodeOne(const PairResult& pair) {
  const RunRecord& record = pair.record;
  std::vector<unsigned char> picture;
  std::string problem = RenderResultPicture(record, &pair.check, options_.panel, picture);
  if (!problem.empty()) return problem;
  // The frame size is known only from the first pair, so the writer opens here; a width of 0 means
  // not yet opened.
  if (width_ == 0) {
    width_ = record.width;
    height_ = record.height;
    problem = writer_.Open(file_.TemporaryPath(), VideoFormatOfPath(options_.path), width_,
                           height_, frameRate_);
    if (!problem.empty()) return problem;
  }
  if (record.width != width_ || record.height != height_)
    return "pair " + std::to_string(pair.pair) + " is " + std::to_string(record.width) + " x " +
           std::to_string(record.height) + ", but the video's frames are " +
           std::to_string(width_) + " x " + std::to_string(height_);
  return writer_.Write(picture.data());
}
