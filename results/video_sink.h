// A video of one panel over a clip as a job's sink: each pair's picture
// (the one the results folder holds for it) is encoded on a thread of its
// own while the next pair runs, into a hidden file beside the video, which
// takes the video's name only when the job ran to its end. A stopped or
// failed job leaves no file, and an earlier video of that name stays.
// Each pair goes on to the next sink as soon as it is queued.
#ifndef QUENBY_RESULTS_VIDEO_SINK_H
#define QUENBY_RESULTS_VIDEO_SINK_H

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media/video_writer.h"
#include "pipeline/run_job.h"
#include "results/result_files.h"

// The panel a name of ResultPictureNames() stands for; false for none.
bool ReadVideoPanel(const std::string& name, ResultPicture& panel);

// "prediction, error, vectors, sad, work, misses", for messages and help.
std::string VideoPanelList();

// Why runs of these parameters cannot give the panel, or an empty string:
// the work is counted by the exact search only, and the misses are a
// heuristic's.
std::string VideoPanelProblem(ResultPicture panel, const RunParameters& parameters);

// Asks the job for what the panel is drawn from (the blocks' SADs, the
// work, the heuristic's run beside the exact search).
void RequestVideoPanel(ResultPicture panel, JobRequest& request);

struct VideoSinkOptions {
  std::string path;  // its extension says the format (VideoFormatOfPath)
  ResultPicture panel = ResultPicture::kVectors;
};

class VideoSink : public JobSink {
 public:
  VideoSink(VideoSinkOptions options, JobSink& next);
  ~VideoSink() override;
  VideoSink(const VideoSink&) = delete;
  VideoSink& operator=(const VideoSink&) = delete;

  // Refuses a name of no video format and a folder that cannot be written,
  // before any pair runs.
  std::string OnPlan(const JobPlan& plan) override;
  std::string OnPair(std::shared_ptr<PairResult> pair) override;
  std::string OnComparison(const MethodComparison& comparison) override;
  // Publishes the video when the job is complete; otherwise removes it.
  std::string OnFinish(bool complete) override;

  // Frames in the video once it is published.
  int FramesWritten() const { return writer_.FramesWritten(); }
  // The codec it was written with, as FFmpeg names it ("h264", "ffv1", ...).
  const std::string& CodecName() const { return writer_.CodecName(); }
  bool Published() const { return published_; }

 private:
  void Encode();
  std::string EncodeOne(const PairResult& pair);
  // Ends the encoding thread: after the queue is empty, or at once.
  void StopEncoding(bool drain);

  VideoSinkOptions options_;
  JobSink& next_;
  PendingFile file_;
  VideoWriter writer_;
  double frameRate_ = 0.0;
  int width_ = 0;  // of the first picture, which every other one must have
  int height_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<PairResult>> queue_;
  bool closing_ = false;  // no more pairs: encode what is queued, then end
  bool aborting_ = false;
  std::string problem_;  // the encoding's first problem
  std::thread encoder_;
  bool published_ = false;
};

#endif  // QUENBY_RESULTS_VIDEO_SINK_H
