// quenby-batch --video: the video decoded back has a frame per pair, each the
// panel the results folder draws; bad names and panels are refused before
// any work; a failed or stopped run leaves no file and keeps an earlier one.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "batch_runner.h"
#include "program_runner.h"
#include "engine/motion_engine.h"
#include "media/media.h"
#include "pipeline/run_job.h"
#include "results/folder_sink.h"
#include "results/result_files.h"
#include "results/video_sink.h"
#include "support/clip_writer.h"
#include "support/rgb_fixtures.h"

namespace fs = std::filesystem;

namespace {

// Encoders such as libx264 describe their settings at length.
void QuietEncoders() {
  if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
}

std::string FreshPath(const std::string& name) {
  QuietEncoders();
  const std::string path = TempPath(name);
  fs::remove_all(path);
  return path;
}

// A lossless clip of `frames` panning frames.
std::string MakeClip(const std::string& name, int frames, int width, int height) {
  const std::string path = FreshPath(name);
  EXPECT_TRUE(WriteLosslessClip(path, PanningFrames(frames, width, height)));
  return path;
}

struct Decoded {
  MediaFailure failure = MediaFailure::kNotDecodable;
  int frames = 0;
  RgbImage first;
};

// The video read back by the project's own decoder.
Decoded DecodeVideo(const std::string& path) {
  Decoded decoded;
  ClipReader reader;
  decoded.failure = reader.Open(path, ClipOptions(), [](int, int) { return true; });
  if (decoded.failure != MediaFailure::kNone) return decoded;
  decoded.frames = reader.FrameCount();
  decoded.failure = reader.ReadFrame(0, decoded.first);
  return decoded;
}

int Grey(const std::vector<unsigned char>& rgb, size_t p) {
  return (rgb[p] * 77 + rgb[p + 1] * 150 + rgb[p + 2] * 29) >> 8;
}

// Mean absolute difference of the grey levels, `frame` cut to the picture's
// size: what 4:2:0 and a palette keep, where the colour of fine noise is lost.
double MeanGreyDifference(const RgbImage& frame, const RgbImage& picture) {
  double sum = 0.0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      sum += std::abs(Grey(frame.pixels, (static_cast<size_t>(y) * frame.width + x) * 3) -
                      Grey(picture.pixels, (static_cast<size_t>(y) * picture.width + x) * 3));
  return sum / (static_cast<double>(picture.width) * picture.height);
}

RgbImage ReadPicture(const std::string& path) {
  RgbImage image;
  EXPECT_TRUE(read_png_rgb(path, image)) << path;
  return image;
}

}  // namespace

struct FormatCase {
  const char* name;
  int width, height;
  double tolerance;  // mean absolute difference of grey levels; 0: exact
};

class VideoFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(VideoFormats, HoldsAFramePerPairTheFirstAsVectorsPng) {
  const FormatCase& c = GetParam();
  const std::string clip = MakeClip(std::string("fmt_clip_") + c.name + ".mkv", 5, c.width,
                                    c.height);
  const std::string folder = FreshPath(std::string("fmt_") + c.name);
  fs::create_directories(folder);
  const std::string video = folder + "/panel." + c.name;
  const Outcome run = Batch({clip, "-b", "8", "-r", "4", "--video", video, "--out",
                             folder + "/results"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("video: " + video + " (4 frames, "), std::string::npos) << run.out;
  const Decoded decoded = DecodeVideo(video);
  ASSERT_EQ(decoded.failure, MediaFailure::kNone) << MediaFailureWithDetail(decoded.failure);
  EXPECT_EQ(decoded.frames, 4);
  const RgbImage expected = ReadPicture(folder + "/results/pair_000000/vectors.png");
  // 4:2:0 needs even sizes: the odd ones gain a column and a row.
  const bool even = std::string(c.name) == "mp4";
  EXPECT_EQ(decoded.first.width, even ? (c.width + 1) / 2 * 2 : c.width);
  EXPECT_EQ(decoded.first.height, even ? (c.height + 1) / 2 * 2 : c.height);
  if (c.tolerance == 0.0)
    EXPECT_EQ(decoded.first.pixels, expected.pixels);
  else
    EXPECT_LE(MeanGreyDifference(decoded.first, expected), c.tolerance);
  // Only the video and the results are left: no temporary file.
  for (const std::string& name : FilesBelow(folder))
    EXPECT_TRUE(name == "panel." + std::string(c.name) || name.rfind("results", 0) == 0) << name;
}

INSTANTIATE_TEST_SUITE_P(Batch, VideoFormats,
                         ::testing::Values(FormatCase{"mkv", 64, 48, 0.0},
                                           FormatCase{"mp4", 64, 48, 5.0},
                                           FormatCase{"mp4", 67, 45, 5.0},
                                           FormatCase{"gif", 64, 48, 5.0}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           return std::string(info.param.name) + "_" +
                                  std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

// Each panel is the picture of the same name the results folder holds.
TEST(BatchVideo, EveryPanelIsTheFoldersPicture) {
  const std::string clip = MakeClip("panels_clip.mkv", 3, 64, 48);
  for (const char* panel : {"prediction", "error", "vectors", "sad", "work"}) {
    const std::string folder = FreshPath(std::string("panels_") + panel);
    const std::string video = folder + ".mkv";
    const Outcome run =
        Batch({clip, "-r", "4", "--video", video, "--panel", panel, "--out", folder});
    ASSERT_EQ(run.status, 0) << panel << ": " << run.err;
    const Decoded decoded = DecodeVideo(video);
    ASSERT_EQ(decoded.failure, MediaFailure::kNone) << panel;
    EXPECT_EQ(decoded.frames, 2) << panel;
    EXPECT_EQ(decoded.first.pixels,
              ReadPicture(folder + "/pair_000000/" + panel + ".png").pixels)
        << panel;
  }
}

// The misses have no file of their own: the frame is the heuristic's run
// drawn against the exact search beside it.
TEST(BatchVideo, MissesShowTheHeuristicsLossAgainstTheExactSearch) {
  const std::string clip = MakeClip("misses_clip.mkv", 3, 64, 48);
  const std::string video = FreshPath("misses.mkv");
  const Outcome run =
      Batch({clip, "-r", "7", "--method", "tss", "--video", video, "--panel", "misses"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Decoded decoded = DecodeVideo(video);
  ASSERT_EQ(decoded.failure, MediaFailure::kNone);

  JobInput input;
  input.paths = {clip};
  input.sequence = true;
  JobRequest request;
  request.parameters.searchRange = 7;
  request.parameters.method = SearchMethod::kTss;
  request.againstExact = true;
  CollectingSink pairs;
  quenby::MotionEngine engine;
  ASSERT_TRUE(RunJob(engine, input, request, pairs).problem.empty());
  std::vector<unsigned char> misses, vectors;
  ASSERT_EQ(RenderResultPicture(pairs.pairs[0]->record, &pairs.pairs[0]->check,
                                ResultPicture::kMisses, misses),
            "");
  ASSERT_EQ(RenderResultPicture(pairs.pairs[0]->record, nullptr, ResultPicture::kVectors, vectors),
            "");
  EXPECT_EQ(decoded.first.pixels, misses);
  EXPECT_NE(decoded.first.pixels, vectors);
}

struct RefusalCase {
  std::vector<std::string> args;  // after the clip; VIDEO stands for the video's path
  const char* message;
};

class VideoRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Refused before any work, with the reason, and nothing written.
TEST_P(VideoRefusals, LeaveNoFile) {
  const std::string clip = MakeClip("refused_clip.mkv", 3, 32, 32);
  const std::string folder = FreshPath("refused");
  fs::create_directories(folder);
  std::vector<std::string> args = {clip};
  for (const std::string& arg : GetParam().args)
    args.push_back(arg.rfind("VIDEO", 0) == 0 ? folder + "/" + arg.substr(5) : arg);
  const Outcome run = Batch(args);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_TRUE(FilesBelow(folder).empty());
  EXPECT_EQ(PendingExportFileCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Batch, VideoRefusals,
    ::testing::Values(
        RefusalCase{{"--video", "VIDEOpanel.avi"}, "ends in .mp4 (H.264), .gif or .mkv"},
        RefusalCase{{"--video", "VIDEOpanel"}, "ends in .mp4 (H.264), .gif or .mkv"},
        RefusalCase{{"--panel", "sad"}, "--panel goes with --video"},
        RefusalCase{{"--video", "VIDEOa.mp4", "--panel", "motion"},
                    "no panel is named \"motion\" (they are prediction, error, vectors, sad, "
                    "work, misses)"},
        RefusalCase{{"--video", "VIDEOa.mp4", "--panel", "misses"}, "it needs a method other"},
        RefusalCase{{"--video", "VIDEOa.mp4", "--panel", "work", "--method", "ds"},
                    "does not go with the heuristic ds"},
        RefusalCase{{"--video", "VIDEOa.mp4", "--compare"}, "does not go with --compare"},
        RefusalCase{{"--video", "VIDEOmissing/a.mp4"}, "no folder"}));

TEST(BatchVideo, HelpNamesTheOptionsAndTheDefaultPanel) {
  const Outcome help = Batch({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--video TEXT"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--panel TEXT=vectors"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("prediction, error, vectors, sad, work, misses"), std::string::npos);
}

TEST(BatchVideo, APairOfImagesIsRefused) {
  const std::string a = WritePng("video_pair_1.png", NoiseRgb(32, 32, 4));
  const std::string b = WritePng("video_pair_2.png", NoiseRgb(32, 32, 5));
  const std::string video = FreshPath("pair.mp4");
  const Outcome run = Batch({a, b, "--video", video});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("give a clip or --sequence"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(video));
}

// A video that cannot take its name leaves no temporary file, and the
// earlier file of that name stays as it was.
TEST(BatchVideo, AFailedRunKeepsTheEarlierVideo) {
  const std::string clip = MakeClip("failed_clip.mkv", 4, 32, 32);
  const std::string folder = FreshPath("failed");
  fs::create_directories(folder);
  const std::string video = folder + "/kept.gif";
  const std::string earlier = "an earlier video";
  WriteFile("failed/kept.gif", earlier);
  SetExportRenameHookForTesting(
      [](const std::string&, const std::string& to) { return to.find("kept.gif") == std::string::npos; });
  const Outcome run = Batch({clip, "--video", video});
  SetExportRenameHookForTesting(nullptr);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("cannot write " + video), std::string::npos) << run.err;
  EXPECT_EQ(ReadFileBytes(video), earlier);
  EXPECT_EQ(FilesBelow(folder), std::vector<std::string>{"kept.gif"});
  EXPECT_EQ(PendingExportFileCount(), 0);

  // Without the fault the video replaces it.
  ASSERT_EQ(Batch({clip, "--video", video}).status, 0);
  EXPECT_EQ(DecodeVideo(video).frames, 3);
  EXPECT_EQ(FilesBelow(folder), std::vector<std::string>{"kept.gif"});
}

// A job stopped part-way, as the viewer's Cancel does: no file, no temporary.
TEST(BatchVideo, AStoppedJobLeavesNothing) {
  const std::string clip = MakeClip("stopped_clip.mkv", 6, 32, 32);
  const std::string folder = FreshPath("stopped");
  fs::create_directories(folder);
  JobInput input;
  input.paths = {clip};
  input.sequence = true;
  JobRequest request;
  CollectingSink pairs;
  VideoSink video({folder + "/stopped.mp4", ResultPicture::kVectors}, pairs);
  quenby::SearchWatch watch;
  JobControl control;
  control.watch = &watch;
  control.pairProgress = [&watch](size_t done, size_t) {
    if (done == 2) watch.stop = true;
  };
  quenby::MotionEngine engine;
  const JobOutcome outcome = RunJob(engine, input, request, video, control);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(pairs.pairs.size(), 2u);
  EXPECT_FALSE(video.Published());
  EXPECT_TRUE(FilesBelow(folder).empty());
  EXPECT_EQ(PendingExportFileCount(), 0);
}

// The real program ended by a signal while it encodes: the temporary file
// goes, and the earlier video stays.
TEST(BatchVideo, ASignalLeavesTheEarlierVideoAlone) {
  const std::string clip = MakeClip("signal_clip.mkv", 24, 480, 360);
  const std::string folder = FreshPath("signalled");
  fs::create_directories(folder);
  const std::string video = folder + "/kept.mp4";
  WriteFile("signalled/kept.mp4", "an earlier video");
  const StartedProgram run =
      StartBatchProgram({clip, "-r", "16", "--video", video}, "video_signal");
  // The temporary file appears before the first pair runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (FilesBelow(folder).size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(FilesBelow(folder).size(), 2u) << "no temporary file appeared";
  EXPECT_NE(FilesBelow(folder)[0].find(".partial-"), std::string::npos) << FilesBelow(folder)[0];
  kill(run.pid, SIGTERM);
  const ProgramRun ended = FinishBatchProgram(run);
  EXPECT_EQ(ended.status, 128 + SIGTERM) << ended.err;
  EXPECT_EQ(FilesBelow(folder), std::vector<std::string>{"kept.mp4"});
  EXPECT_EQ(ReadFileBytes(video), "an earlier video");
}

// The real 720p clip, where it is present: H.264 at full size.
TEST(BatchVideo, RealClipAsMp4) {
  const std::string clip = std::string(QUENBY_SHARED_DATA_DIR) + "/office_720p.264";
  if (!fs::exists(clip)) GTEST_SKIP() << clip << " is absent";
  const std::string folder = FreshPath("real");
  const std::string video = FreshPath("real.mp4");
  const Outcome run = Batch({clip, "--frames", "0:3", "-b", "16", "-r", "16", "--video", video,
                             "--out", folder});
  ASSERT_EQ(run.status, 0) << run.err;
  const Decoded decoded = DecodeVideo(video);
  ASSERT_EQ(decoded.failure, MediaFailure::kNone);
  EXPECT_EQ(decoded.frames, 3);
  EXPECT_EQ(decoded.first.width, 1280);
  EXPECT_EQ(decoded.first.height, 720);
  EXPECT_LE(MeanGreyDifference(decoded.first, ReadPicture(folder + "/pair_000000/vectors.png")),
            3.0);
}
