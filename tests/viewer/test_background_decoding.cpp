// Image files and clip pairs decode on a worker thread: the window keeps
// answering and painting, the note names what decodes, a newer request
// supersedes an older one, and a failure changes nothing but says why.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "media/media.h"
#include "support/clip_writer.h"
#include "viewer/canvas.h"
#include "viewer/decode_worker.h"
#include "viewer/frame.h"
#include "viewer_test_support.h"

namespace {

// Positions in the frame's status bar, as passed to StatusField: the run line, the label of each
// image, and the note on work in progress.
const int kRunField = 1;
const int kImage1Field = 2;
const int kImage2Field = 3;
const int kNoteField = 4;

// Copies the pixels of image 2 out of the canvas, so that a later comparison is with the bytes of
// that moment and not with a buffer that may have been replaced.
std::vector<unsigned char> Rgb2Of(const MyCanvas& canvas) {
  const unsigned char* data = canvas.m_rgb2.get();
  return std::vector<unsigned char>(data, data + RgbByteCount(canvas.m_width2, canvas.m_height2));
}

// Gives each test a frame of its own. A test that closes the window itself must set frame_ to
// null, or TearDown would destroy it a second time.
class BackgroundDecodingTest : public testing::Test {
 protected:
  void SetUp() override { frame_ = NewFrame(); }
  void TearDown() override {
    if (frame_) DestroyFrame(frame_);
  }
  MyCanvas& canvas() { return *frame_->m_canvas; }

  // A small pair opened and run before the test's requests, which then
  // return at once.
  void OpenSmallPair() {
    small1_ = NoiseRgb(96, 64, 3);
    small2_ = ShiftedRgb(small1_, 1, 2);
    ASSERT_TRUE(frame_->OpenImage1(wxString::FromUTF8(WritePng("small_1.png", small1_))));
    ASSERT_TRUE(frame_->OpenImage2(wxString::FromUTF8(WritePng("small_2.png", small2_))));
    // The result is there without a call to WaitForRun because the frame still waits for its work
    // at this point. Clearing m_waitForRuns below is what makes the later requests return early,
    // so it has to come after both images are open.
    ASSERT_TRUE(frame_->m_hasResult);
    frame_->m_waitForRuns = false;
  }

  MyFrame* frame_ = nullptr;
  RgbImage small1_, small2_;
};

}  // namespace

TEST_F(BackgroundDecodingTest, TheWindowAnswersAndPaintsWhileTwoDroppedImagesDecode) {
  OpenSmallPair();
  const RgbImage large1 = NoiseRgb(1600, 1200, 8);
  const RgbImage large2 = ShiftedRgb(large1, -2, 3);
  const std::string path1 = WritePng("large_1.png", large1);
  const std::string path2 = WritePng("large_2.png", large2);
  // Drawn before the request, as the picture the canvas must still give while the new files
  // decode.
  const wxImage before = Render(canvas(), 400, 300);

  ASSERT_TRUE(frame_->OpenDroppedFiles({wxString::FromUTF8(path1), wxString::FromUTF8(path2)}));
  // Back at once: the small pair still shown with its result, the note
  // naming the file on its way.
  ASSERT_TRUE(frame_->DecodePending());
  // The one decoding, or the last asked for before the worker took the first.
  const std::string note = StatusField(frame_, kNoteField);
  EXPECT_TRUE(note == "decoding large_1.png..." || note == "decoding large_2.png...") << note;
  EXPECT_EQ(StatusField(frame_, kImage1Field), "small_1.png (96 x 64)");
  EXPECT_TRUE(frame_->m_hasResult);
  // Both flags are set inside the queued call: one proves that the window handled an event, the
  // other that the decoding was still pending at that moment. Checking DecodePending only after
  // the Yield would not show this.
  bool handled = false;
  bool pendingWhenHandled = false;
  // Queued before the decoding's own call, so handled while it is pending.
  frame_->CallAfter([&] {
    handled = true;
    pendingWhenHandled = frame_->DecodePending();
    canvas().Refresh();
    canvas().Update();
  });
  wxTheApp->Yield(true);
  EXPECT_TRUE(handled);
  EXPECT_TRUE(pendingWhenHandled);
  const wxImage during = Render(canvas(), 400, 300);
  EXPECT_EQ(0, std::memcmp(before.GetData(), during.GetData(), 400 * 300 * 3))
      << "the small pair is drawn as it was";

  // Waits for the decoding and for the run that follows it, so both pending checks must be false
  // and the labels, note and prediction belong to the large pair.
  frame_->WaitForRun();
  EXPECT_FALSE(frame_->DecodePending());
  EXPECT_FALSE(frame_->RunPending());
  EXPECT_EQ(StatusField(frame_, kImage1Field), "large_1.png (1600 x 1200)");
  EXPECT_EQ(StatusField(frame_, kImage2Field), "large_2.png (1600 x 1200)");
  EXPECT_EQ(StatusField(frame_, kNoteField), "");
  // rfind with position 0 tests for a prefix only; the measured time after it varies.
  EXPECT_EQ(StatusField(frame_, kRunField).rfind("duration = ", 0), 0u);
  EXPECT_EQ(CanvasPrediction(canvas()), PredictionOf(large1, large2, 8, 8));
}

TEST_F(BackgroundDecodingTest, AFailedDecodeLeavesThePreviousStateAndSaysWhy) {
  OpenSmallPair();
  // Everything the window shows is recorded once, before the loop. The second case is compared
  // with the same values, so it would also notice something left behind by the first.
  const std::string runLine = StatusField(frame_, kRunField);
  const std::vector<unsigned char> prediction = CanvasPrediction(canvas());
  const std::vector<unsigned char> rgb2 = Rgb2Of(canvas());
  // Half of a real PNG still begins with the PNG signature and so fails as damaged, while the text
  // file is no picture at all. The two cases must give different reasons.
  std::string png = ReadFileBytes(WritePng("whole.png", NoiseRgb(96, 64, 4)));
  png.resize(png.size() / 2);
  const std::string truncated = WriteFile("half.png", png);
  const std::string text = WriteFile("words.png", "not a picture\n");
  struct Case {
    std::string path;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {truncated, MediaFailureText(MediaFailure::kDamaged)},
      {text, MediaFailureText(MediaFailure::kNotDecodable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The capture has to span the wait, since the message is printed when the outcome arrives and
    // not when the request is made.
    testing::internal::CaptureStderr();
    // The request is made; the failure comes with its outcome.
    EXPECT_TRUE(frame_->OpenImage2(wxString::FromUTF8(c.path)));
    frame_->WaitForRun();
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("quenby: cannot open " + c.path + ": " + c.reason), std::string::npos)
        << message;
    EXPECT_EQ(StatusField(frame_, kImage2Field), "small_2.png (96 x 64)");
    EXPECT_EQ(StatusField(frame_, kRunField), runLine);
    EXPECT_EQ(StatusField(frame_, kNoteField), "");
    EXPECT_TRUE(frame_->m_hasResult);
    EXPECT_EQ(Rgb2Of(canvas()), rgb2);
    EXPECT_EQ(CanvasPrediction(canvas()), prediction);
  }
}

TEST_F(BackgroundDecodingTest, StepsGoOnFromThePairAskedForLast) {
  // Four frames make three pairs, 0 to 2; pair n is frames n and n + 1.
  const std::vector<RgbImage> frames = PanningFrames(4, 96, 64);
  const std::string path = TempPath("steps_on.mkv");
  ASSERT_TRUE(WriteLosslessClip(path, frames));
  ASSERT_TRUE(frame_->OpenClip(wxString::FromUTF8(path), ClipOptions()));
  frame_->m_waitForRuns = false;
  // Two steps before either is shown reach pair 2, the last; a third
  // would pass the end and asks for nothing.
  ASSERT_TRUE(frame_->StepClip(1));
  ASSERT_TRUE(frame_->StepClip(1));
  EXPECT_FALSE(frame_->StepClip(1));
  // The pair shown is still 0 although two steps were accepted: StepClip counts from the pair last
  // asked for, and m_clipPair changes only when a decoded pair is shown.
  EXPECT_EQ(frame_->m_clipPair, 0);
  frame_->WaitForRun();
  EXPECT_EQ(frame_->m_clipPair, 2);
  EXPECT_EQ(StatusField(frame_, kImage1Field), "steps_on.mkv #2 (96 x 64)");
  EXPECT_EQ(CanvasPrediction(canvas()), PredictionOf(frames[2], frames[3], 8, 8));
  // From pair 2 this goes back to pair 0, and a further step back is refused just as one past the
  // end was.
  ASSERT_TRUE(frame_->StepClip(-2));
  frame_->WaitForRun();
  EXPECT_EQ(frame_->m_clipPair, 0);
  EXPECT_FALSE(frame_->StepClip(-1));
}

TEST_F(BackgroundDecodingTest, AnImageOpenedWhileAPairDecodesFollowsIt) {
  const std::vector<RgbImage> frames = PanningFrames(6, 96, 64);
  const std::string clip = TempPath("then_image.mkv");
  ASSERT_TRUE(WriteLosslessClip(clip, frames));
  ASSERT_TRUE(frame_->OpenClip(wxString::FromUTF8(clip), ClipOptions()));
  frame_->m_waitForRuns = false;
  // Made from frame 3 and moved by 2, so it differs from frame 4, the clip's own second image for
  // pair 3. A prediction for the wrong image 2 would then not match.
  const RgbImage replacement = ShiftedRgb(frames[3], 2, 0);
  // Pair 3 asked for, then image 2 replaced before it is shown: the pair's
  // image 1 stays, image 2 is the file's, and the clip is closed.
  ASSERT_TRUE(frame_->StepClip(3));
  ASSERT_TRUE(frame_->OpenImage2(wxString::FromUTF8(WritePng("after_pair.png", replacement))));
  frame_->WaitForRun();
  // The clip is gone, yet image 1 keeps the label and pixels it got from it: the pair's outcome
  // was applied first and the file then replaced only image 2.
  EXPECT_EQ(frame_->m_clip, nullptr);
  EXPECT_EQ(StatusField(frame_, kImage1Field), "then_image.mkv #3 (96 x 64)");
  EXPECT_EQ(StatusField(frame_, kImage2Field), "after_pair.png (96 x 64)");
  EXPECT_EQ(CanvasPrediction(canvas()), PredictionOf(frames[3], replacement, 8, 8));
}

TEST_F(BackgroundDecodingTest, ClosingTheWindowWhileADecodeIsInFlightEndsCleanly) {
  OpenSmallPair();
  const std::string path = WritePng("closing.png", NoiseRgb(1200, 900, 12));
  // A count of runs shown so far; it must not rise once the window is closing.
  const int shownBefore = frame_->m_runsShown;
  ASSERT_TRUE(frame_->OpenImage1(wxString::FromUTF8(path)));
  ASSERT_TRUE(frame_->DecodePending());
  // The worker's thread is joined before the window goes.
  frame_->Close(true);
  EXPECT_FALSE(frame_->DecodePending());
  EXPECT_EQ(frame_->m_runsShown, shownBefore);
  // Close leaves the frame object alive, which is why the checks above may still read it. Handling
  // the pending events destroys it, and frame_ is cleared afterwards for TearDown.
  ProcessPendingEvents();
  frame_ = nullptr;
}

TEST(DecodeWorker, OutcomesComeInOrderLessTheRequestsReplacedWhileWaiting) {
  // Counts the worker's notifications; atomic because the count may be raised on another thread
  // than the one reading it.
  std::atomic<int> calls{0};
  std::vector<uint64_t> decoded;
  std::mutex decodedMutex;
  // The first request holds the worker until the others are queued.
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  // Declared after the flags, the mutex and the list that the decode functions refer to, so it is
  // destroyed before them.
  DecodeWorker worker([&] { ++calls; });
  // Builds a request that records its id when it is decoded. `id` and `hold` are captured by value
  // because the decode runs after this function has returned; the rest is captured by reference
  // and outlives the worker.
  const auto request = [&](uint64_t id, unsigned slots, bool hold = false) {
    return DecodeRequest{id, slots, [&, id, hold](DecodeOutcome& outcome) {
                           if (hold) started = true;
                           while (hold && !release) std::this_thread::yield();
                           std::lock_guard<std::mutex> lock(decodedMutex);
                           decoded.push_back(id);
                           // Request 4 would report a problem, but 6 takes its place before it can
                           // be decoded.
                           if (id == 4) outcome.problem = "refused";
                         }};
  };
  worker.Submit(request(1, kDecodeBoth, true));
  while (!started) std::this_thread::yield();
  // Request 1 is being decoded by now and no longer waiting, so the queue goes 2; 2, 3; 3, 4; 4,
  // 5; 5, 6; 6, 7; 7, 8. A replacement joins at the end and does not take the old place, which is
  // why 7 comes out before 8.
  worker.Submit(request(2, kDecodeImage1));
  worker.Submit(request(3, kDecodeImage2));
  worker.Submit(request(4, kDecodeImage1));  // replaces 2, not 3
  worker.Submit(request(5, kDecodeImage2));  // replaces 3
  worker.Submit(request(6, kDecodeImage1));  // replaces 4
  worker.Submit(request(7, kDecodeImage2));  // replaces 5
  worker.Submit(request(8, kDecodeImage1));  // replaces 6
  release = true;
  worker.WaitUntilIdle();
  const std::vector<DecodeOutcome> outcomes = worker.TakeOutcomes();
  std::vector<uint64_t> ids;
  for (const DecodeOutcome& outcome : outcomes) ids.push_back(outcome.id);
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 7, 8}));
  // A replaced request is not merely left out of the outcomes, it is not decoded at all. Reading
  // the list without the mutex is sound here because the worker is idle.
  EXPECT_EQ(decoded, ids);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].slots, kDecodeBoth);
  EXPECT_EQ(outcomes[2].slots, kDecodeImage1);
  EXPECT_TRUE(worker.Idle());
  // Taking the outcomes hands them over, so a second call finds none.
  EXPECT_TRUE(worker.TakeOutcomes().empty());

  // A request for both images replaces every one waiting; one for one
  // image does not replace one for both.
  release = false;
  // Must be reset before request 9 is submitted. The wait below would otherwise pass at once on
  // the value from the first round, and 10, for the same image, could replace 9 before the worker
  // took it.
  started = false;
  worker.Submit(request(9, kDecodeImage1, true));
  while (!started) std::this_thread::yield();
  // The queue goes 10; 10, 11; 12; 12, 13. Request 12 clears both single-image requests, and 13
  // waits behind it.
  worker.Submit(request(10, kDecodeImage1));
  worker.Submit(request(11, kDecodeImage2));
  worker.Submit(request(12, kDecodeBoth));
  worker.Submit(request(13, kDecodeImage2));
  release = true;
  worker.WaitUntilIdle();
  ids.clear();
  for (const DecodeOutcome& outcome : worker.TakeOutcomes()) ids.push_back(outcome.id);
  EXPECT_EQ(ids, (std::vector<uint64_t>{9, 12, 13}));
  // Only a lower bound: the number of notifications is not tied to the number of outcomes.
  EXPECT_GE(calls.load(), 1);
}

TEST(DecodeWorker, ADecodedFileIsTheSharedDecodersPictureAndAFailureItsReason) {
  const RgbImage image = NoiseRgb(40, 30, 9);
  const std::string path = WritePng("worker_decode.png", image);
  DecodeWorker worker([] {});
  // `path` is captured by value, so the request does not depend on the test's own string.
  worker.Submit(DecodeRequest{1, kDecodeImage2, [path](DecodeOutcome& outcome) {
                                outcome.problem = DecodePictureFile(path, 8, outcome.image2);
                              }});
  // Uses the other image slot on purpose: a second request for image 2 could replace the first
  // while it waits, and one outcome would be missing.
  worker.Submit(DecodeRequest{2, kDecodeImage1, [](DecodeOutcome& outcome) {
                                outcome.problem =
                                    DecodePictureFile(TempPath("absent.png"), 8, outcome.image1);
                              }});
  worker.WaitUntilIdle();
  std::vector<DecodeOutcome> outcomes = worker.TakeOutcomes();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].problem, "");
  EXPECT_EQ(outcomes[0].image2.width, 40);
  // PNG is lossless, so the decoded pixels must equal the generated ones byte for byte.
  EXPECT_EQ(outcomes[0].image2.pixels, image.pixels);
  EXPECT_EQ(outcomes[1].problem, MediaFailureText(MediaFailure::kMissing));
  // A failed decode still yields an outcome, with the reason in `problem` and no pixels in the
  // image.
  EXPECT_TRUE(outcomes[1].image1.pixels.empty());
}
