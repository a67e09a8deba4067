// Runs on the worker thread: the window keeps answering while one runs, a
// new request supersedes the one in flight, and only the last request's
// result is ever shown, on the pair it was made from.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/statusbr.h>

#include "pipeline/pipeline.h"
#include "pipeline/status_text.h"
#include "support/clip_writer.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "viewer/run_worker.h"
#include "viewer_test_support.h"

namespace {

const int kRunField = 1;
const int kNoteField = 4;

// The run line the frame shows for this prediction of image 2.
std::string RunLinePsnr(const RgbImage& image2, const std::vector<unsigned char>& prediction) {
  char psnr[kPsnrTextSize];
  FormatPsnrText(psnr, PredictionPsnr(image2.pixels.data(), prediction.data(), image2.width,
                                      image2.height));
  return std::string(". PSNR = ") + psnr;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::shared_ptr<const unsigned char[]> SharedPixels(const RgbImage& image) {
  std::shared_ptr<unsigned char[]> pixels(new unsigned char[image.pixels.size()]);
  std::copy(image.pixels.begin(), image.pixels.end(), pixels.get());
  return pixels;
}

ViewerRunJob JobOf(const RgbImage& image1, const RgbImage& image2, int blockSize,
                   int searchRange, uint64_t id) {
  ViewerRunJob job;
  job.id = id;
  job.width = image1.width;
  job.height = image1.height;
  job.rgb1 = SharedPixels(image1);
  job.rgb2 = SharedPixels(image2);
  job.blockSize = blockSize;
  job.searchRange = searchRange;
  return job;
}

std::vector<unsigned char> Bytes(const unsigned char* data, size_t size) {
  return std::vector<unsigned char>(data, data + size);
}

class BackgroundRunTest : public testing::Test {
 protected:
  void SetUp() override { frame_ = NewFrame(); }
  void TearDown() override {
    if (frame_) DestroyFrame(frame_);
  }
  MyCanvas& canvas() { return *frame_->m_canvas; }

  // A pair of noise images, image 2 moved by (3, -2): slow enough to search
  // at a large range that the window sees the run in flight.
  void OpenNoisePair(int width, int height) {
    image1_ = NoiseRgb(width, height, 7);
    image2_ = ShiftedRgb(image1_, 3, -2);
    frame_->m_waitForRuns = true;
    ASSERT_TRUE(frame_->OpenImage1(wxString::FromUTF8(WritePng("run_1.png", image1_))));
    ASSERT_TRUE(frame_->OpenImage2(wxString::FromUTF8(WritePng("run_2.png", image2_))));
    frame_->m_waitForRuns = false;
  }

  // The frame shows the run of the open pair with these parameters, and
  // nothing of a run in flight.
  void ExpectShownRun(int blockSize, int searchRange) {
    const std::vector<unsigned char> expected =
        PredictionOf(image1_, image2_, blockSize, searchRange);
    EXPECT_FALSE(frame_->RunPending());
    EXPECT_TRUE(frame_->m_hasResult);
    EXPECT_EQ(CanvasPrediction(canvas()), expected);
    const std::string line = StatusField(frame_, kRunField);
    EXPECT_EQ(line.rfind("duration = ", 0), 0u) << line;
    EXPECT_TRUE(EndsWith(line, RunLinePsnr(image2_, expected))) << line;
    EXPECT_EQ(StatusField(frame_, kNoteField), "");
  }

  MyFrame* frame_ = nullptr;
  RgbImage image1_, image2_;
};

}  // namespace

TEST_F(BackgroundRunTest, TwentyQuickStepsShowOnlyTheLastPairsRun) {
  const std::vector<RgbImage> frames = PanningFrames(22, 96, 64);
  const std::string path = TempPath("twenty_steps.mkv");
  ASSERT_TRUE(WriteLosslessClip(path, frames));
  ASSERT_TRUE(frame_->OpenClip(wxString::FromUTF8(path), ClipOptions()));
  frame_->m_waitForRuns = false;
  const std::string runLine = StatusField(frame_, kRunField);
  const std::vector<unsigned char> prediction = CanvasPrediction(canvas());
  const int pairVersion = canvas().m_pairVersion;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(frame_->StepClip(1));
  // The steps are decoded on the worker: until the last one is, pair 0
  // stays with its result, and the note names the pair on its way.
  EXPECT_TRUE(frame_->DecodePending());
  EXPECT_EQ(StatusField(frame_, kNoteField), "decoding twenty_steps.mkv #20...");
  EXPECT_EQ(frame_->m_clipPair, 0);
  EXPECT_TRUE(frame_->m_hasResult);
  EXPECT_EQ(StatusField(frame_, kRunField), runLine);
  EXPECT_EQ(CanvasPrediction(canvas()), prediction);
  const int shownBefore = frame_->m_runsShown;
  frame_->WaitForRun();
  // Only the last pair was set, and then run.
  EXPECT_EQ(canvas().m_pairVersion, pairVersion + 2);

  image1_ = frames[20];
  image2_ = frames[21];
  EXPECT_EQ(frame_->m_clipPair, 20);
  EXPECT_EQ(StatusField(frame_, 2), "twenty_steps.mkv #20 (96 x 64)");
  EXPECT_EQ(StatusField(frame_, 3), "twenty_steps.mkv #21 (96 x 64)");
  ExpectShownRun(8, 8);
  EXPECT_EQ(frame_->m_runsShown, shownBefore + 1);
  // No earlier run turns up late.
  ProcessPendingEvents();
  EXPECT_EQ(frame_->m_runsShown, shownBefore + 1);
  EXPECT_EQ(CanvasPrediction(canvas()), PredictionOf(image1_, image2_, 8, 8));
}

TEST_F(BackgroundRunTest, ACombinationChangeSupersedesTheRunInFlight) {
  OpenNoisePair(320, 240);
  ExpectShownRun(8, 8);
  const int shownBefore = frame_->m_runsShown;
  // Each table row: the changes made one after the other with no event
  // handled between them; only the last one's run is shown.
  struct Change {
    int blockSize, searchRange;
  };
  const std::vector<std::vector<Change>> cases = {
      {{16, 32}, {8, 16}},
      {{8, 128}, {32, 8}, {16, 16}},
      {{64, 64}, {8, 8}},
  };
  int shown = shownBefore;
  for (const std::vector<Change>& changes : cases) {
    for (const Change& change : changes)
      ASSERT_TRUE(frame_->SetParameters(change.blockSize, change.searchRange));
    EXPECT_TRUE(frame_->RunPending());
    frame_->WaitForRun();
    ProcessPendingEvents();
    SCOPED_TRACE(testing::Message() << "last change " << changes.back().blockSize << ", "
                                    << changes.back().searchRange);
    ExpectShownRun(changes.back().blockSize, changes.back().searchRange);
    EXPECT_EQ(frame_->m_runsShown, ++shown);
  }
}

TEST_F(BackgroundRunTest, TheWindowHandlesEventsAndPaintsWhileARunIsInFlight) {
  // Large enough that a warm engine cannot end the run before the window
  // handles an event.
  OpenNoisePair(1280, 960);
  ASSERT_TRUE(frame_->SetParameters(8, 128));
  // Back from the request at once, the old result cleared and the progress
  // in the note field; the run field waits for the run line.
  ASSERT_TRUE(frame_->RunPending());
  EXPECT_EQ(StatusField(frame_, kNoteField), "running: 0 %");
  EXPECT_EQ(StatusField(frame_, kRunField), "");
  const wxImage during = Render(canvas(), 800, 500);
  EXPECT_EQ(At(during, 600, 375), (Rgb{0, 0, 0})) << "the prediction panel is cleared";

  bool handled = false;
  bool pendingWhenHandled = false;
  frame_->CallAfter([&] {
    handled = true;
    pendingWhenHandled = frame_->RunPending();
  });
  wxTheApp->Yield(true);
  EXPECT_TRUE(handled);
  EXPECT_TRUE(pendingWhenHandled) << "the run ended before the window handled an event";
  frame_->WaitForRun();
  ExpectShownRun(8, 128);
}

TEST_F(BackgroundRunTest, ImagesChangedDuringARunGetTheirOwnRun) {
  OpenNoisePair(320, 240);
  frame_->SetParameters(8, 64);
  // Image 2 replaced while that run is in flight: its run, not the last.
  image2_ = ShiftedRgb(image1_, -4, 5);
  ASSERT_TRUE(frame_->OpenImage2(wxString::FromUTF8(WritePng("run_2b.png", image2_))));
  frame_->WaitForRun();
  ExpectShownRun(8, 64);
  // Then one of another size: no run, nothing left pending, no result.
  ASSERT_TRUE(frame_->SetParameters(8, 32));
  ASSERT_TRUE(frame_->OpenImage1(wxString::FromUTF8(WritePng("run_1b.png", NoiseRgb(64, 64, 3)))));
  // Its decoding comes before anything changes.
  frame_->WaitForRun();
  EXPECT_FALSE(frame_->RunPending());
  EXPECT_EQ(StatusField(frame_, kRunField), "incompatible sizes");
  ProcessPendingEvents();
  EXPECT_EQ(StatusField(frame_, kRunField), "incompatible sizes");
  EXPECT_FALSE(frame_->m_hasResult);
}

TEST_F(BackgroundRunTest, ClosingTheWindowStopsTheRunInFlight) {
  OpenNoisePair(640, 480);
  const int shownBefore = frame_->m_runsShown;
  frame_->SetParameters(8, 128);
  ASSERT_TRUE(frame_->RunPending());
  frame_->Close(true);
  EXPECT_FALSE(frame_->RunPending());
  EXPECT_EQ(frame_->m_runsShown, shownBefore);
  ProcessPendingEvents();  // the frame is destroyed; its run's call with it
  frame_ = nullptr;
}

TEST(RunWorker, AJobGivesThePipelinesResultAndAStoppedOneNone) {
  const RgbImage image1 = NoiseRgb(64, 48, 11);
  const RgbImage image2 = ShiftedRgb(image1, 2, 1);
  const ViewerRunJob job = JobOf(image1, image2, 8, 8, 1);
  quenby::SearchWatch watch;
  quenby::MotionEngine engine;
  std::unique_ptr<ViewerRunResult> result = RunViewerJob(engine, job, &watch);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Bytes(result->prediction.get(), image1.pixels.size()),
            PredictionOf(image1, image2, 8, 8));
  EXPECT_EQ(watch.rows_done.load(), 48 / 8);
  ASSERT_EQ(result->vectors.dx.size(), 8u * 6u);

  quenby::SearchWatch stopped;
  stopped.stop = true;
  EXPECT_EQ(RunViewerJob(engine, job, &stopped), nullptr);
  EXPECT_EQ(stopped.rows_done.load(), 0);
}

TEST(RunWorker, OnlyTheLastJobSubmittedLeavesAResult) {
  const RgbImage image1 = NoiseRgb(320, 240, 5);
  const RgbImage image2 = ShiftedRgb(image1, -3, 2);
  std::atomic<int> finished{0};
  RunWorker worker([&] { ++finished; });
  for (uint64_t id = 1; id <= 5; ++id) worker.Submit(JobOf(image1, image2, 8, 32 * id, id));
  worker.WaitUntilIdle();
  std::unique_ptr<ViewerRunResult> result = worker.TakeResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->id, 5u);
  EXPECT_GE(finished.load(), 1);
  EXPECT_EQ(worker.TakeResult(), nullptr);
  EXPECT_EQ(Bytes(result->prediction.get(), image1.pixels.size()),
            PredictionOf(image1, image2, 8, 160));

  // A finished result not yet taken is stale once another job comes.
  worker.Submit(JobOf(image1, image2, 16, 8, 6));
  worker.WaitUntilIdle();
  worker.Submit(JobOf(image1, image2, 16, 16, 7));
  worker.WaitUntilIdle();
  result = worker.TakeResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->id, 7u);
  worker.Submit(JobOf(image1, image2, 8, 8, 8));
  worker.Cancel();
  worker.WaitUntilIdle();
  EXPECT_EQ(worker.TakeResult(), nullptr);
}

// The run a new job supersedes stops part-way, between rows of blocks: a
// quick second request never waits for the whole first search.
TEST(RunWorker, ASupersededRunStopsPartWay) {
  const RgbImage image1 = NoiseRgb(1280, 960, 21);
  const RgbImage image2 = ShiftedRgb(image1, 5, -3);
  struct Outcome {
    uint64_t id = 0;
    int rowsDone = 0;
    bool shown = false;
  };
  std::mutex mutex;
  std::vector<Outcome> outcomes;
  std::atomic<bool> firstStarted{false};
  const RunWorker::JobRunner runner = [&](quenby::MotionEngine& engine, const ViewerRunJob& job,
                                          quenby::SearchWatch* watch) {
    if (job.id == 1) firstStarted = true;
    std::unique_ptr<ViewerRunResult> result = RunViewerJob(engine, job, watch);
    const std::lock_guard<std::mutex> lock(mutex);
    outcomes.push_back({job.id, watch->rows_done.load(), result != nullptr});
    return result;
  };
  RunWorker worker([] {}, runner);
  worker.Submit(JobOf(image1, image2, 8, 128, 1));
  while (!firstStarted) std::this_thread::yield();
  worker.Submit(JobOf(image1, image2, 16, 4, 2));
  worker.WaitUntilIdle();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].id, 1u);
  EXPECT_FALSE(outcomes[0].shown);
  EXPECT_LT(outcomes[0].rowsDone, 960 / 8) << "the superseded run searched every row";
  EXPECT_TRUE(outcomes[1].shown);
  EXPECT_EQ(outcomes[1].rowsDone, 960 / 16);
  std::unique_ptr<ViewerRunResult> result = worker.TakeResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->id, 2u);
}

// A run that fails, or throws, ends with its reason as the result: the
// worker goes on with the next job, and the window says why.
TEST(RunWorker, AFailedRunGivesItsReason) {
  const RgbImage image1 = NoiseRgb(64, 48, 3);
  const RgbImage image2 = ShiftedRgb(image1, 1, 1);
  const struct Case {
    const char* name;
    std::function<void()> fail;
    std::string reason;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "the run failed: not enough memory"},
      {"a thread refused", [] { throw std::system_error(EAGAIN, std::generic_category(), "no thread"); },
       "the run failed: no thread: Resource temporarily unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> calls{0};
    RunWorker worker([] {}, [&](quenby::MotionEngine& engine, const ViewerRunJob& job,
                                quenby::SearchWatch* watch) {
      if (calls++ == 0) c.fail();
      return RunViewerJob(engine, job, watch);
    });
    worker.Submit(JobOf(image1, image2, 8, 8, 1));
    worker.WaitUntilIdle();
    std::unique_ptr<ViewerRunResult> failed = worker.TakeResult();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->failure, c.reason);
    EXPECT_EQ(failed->prediction, nullptr);
    worker.Submit(JobOf(image1, image2, 8, 8, 2));
    worker.WaitUntilIdle();
    std::unique_ptr<ViewerRunResult> next = worker.TakeResult();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->failure, "");
    EXPECT_EQ(Bytes(next->prediction.get(), image1.pixels.size()),
              PredictionOf(image1, image2, 8, 8));
  }
}

TEST_F(BackgroundRunTest, AFailedRunShowsItsReasonInTheStatusBar) {
  frame_->m_jobRunner = [](quenby::MotionEngine&, const ViewerRunJob&,
                           quenby::SearchWatch*) -> std::unique_ptr<ViewerRunResult> {
    throw std::bad_alloc();
  };
  OpenNoisePair(64, 48);
  frame_->WaitForRun();
  EXPECT_FALSE(frame_->RunPending());
  EXPECT_FALSE(frame_->m_hasResult);
  EXPECT_EQ(StatusField(frame_, kRunField), "the run failed: not enough memory");
}
