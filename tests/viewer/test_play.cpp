// A clip played pair after pair: to its end or round again, at its pace,
// never with two pairs on their way, heuristics carrying their predictors
// as quenby-batch's runs of the clip do; the slider and Home and End.
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/menu.h>
#include <wx/utils.h>
#include <wx/scrolbar.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "pipeline/run_job.h"
#include "support/clip_writer.h"
#include "support/test_engine.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "viewer/run_worker.h"
#include "viewer_test_support.h"

namespace {

const int kPairField = 6;

class PlayTest : public testing::Test {
 protected:
  void SetUp() override { frame_ = NewFrame(); }
  void TearDown() override { DestroyFrame(frame_); }
  MyCanvas& canvas() { return *frame_->m_canvas; }

  // A lossless clip of `frames` panning frames, open at pair 0.
  void OpenClip(int frames, const std::string& name) {
    const std::string path = TempPath(name);
    ASSERT_TRUE(WriteLosslessClip(path, PanningFrames(frames, 96, 64)));
    ASSERT_TRUE(frame_->OpenClip(wxString::FromUTF8(path), ClipOptions()));
    ASSERT_EQ(frame_->m_clipPair, 0);
  }
  // Lets the window handle its events, as it does when playing (runs on
  // the worker, nothing waited for), until `done` holds, looking after
  // every event; for at most `seconds`.
  template <typename Done>
  bool RunUntil(Done done, double seconds = 20.0) {
    frame_->m_waitForRuns = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      wxTheApp->Yield(true);
      wxMilliSleep(1);
    }
    return true;
  }

  MyFrame* frame_ = nullptr;
};

}  // namespace

TEST_F(PlayTest, PlaysEveryPairInTurnAndStopsAtTheEnd) {
  OpenClip(6, "play_to_end.mkv");
  EXPECT_EQ(StatusField(frame_, kPairField), "pair 1 of 5");
  frame_->SetPlaySpeed(0.0);
  std::vector<int> shown;
  int runs = frame_->m_runsShown;
  ASSERT_TRUE(frame_->PlayClip());
  EXPECT_TRUE(frame_->IsPlaying());
  EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(ID_PLAY_CLIP));
  EXPECT_TRUE(frame_->m_toolBar->GetToolState(ID_PLAY_CLIP));
  ASSERT_TRUE(RunUntil([&] {
    if (frame_->m_runsShown != runs) {
      runs = frame_->m_runsShown;
      shown.push_back(frame_->m_clipPair);
    }
    return !frame_->IsPlaying();
  }));
  // Every pair searched and shown once, in order.
  EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(frame_->m_clipPair, 4);
  EXPECT_TRUE(frame_->m_hasResult);
  EXPECT_EQ(StatusField(frame_, kPairField), "pair 5 of 5");
  EXPECT_EQ(frame_->m_pairSlider->GetThumbPosition(), 4);
  EXPECT_FALSE(frame_->GetMenuBar()->IsChecked(ID_PLAY_CLIP));
  // Played again from the end: from the first pair.
  ASSERT_TRUE(frame_->PlayClip());
  ASSERT_TRUE(RunUntil([&] { return !frame_->IsPlaying(); }));
  EXPECT_EQ(frame_->m_clipPair, 4);
  EXPECT_EQ(frame_->m_runsShown, runs + 5);
}

TEST_F(PlayTest, TheLoopGoesRoundUntilPaused) {
  OpenClip(4, "play_loop.mkv");
  frame_->SetPlaySpeed(0.0);
  frame_->SetPlayLoop(true);
  EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(ID_PLAY_LOOP));
  ASSERT_TRUE(frame_->PlayClip());
  bool sawLast = false;
  ASSERT_TRUE(RunUntil([&] {
    sawLast = sawLast || frame_->m_clipPair == 2;
    return sawLast && frame_->m_clipPair == 0;
  }));
  frame_->PauseClip();
  const int pair = frame_->m_clipPair;
  ProcessPendingEvents();
  EXPECT_FALSE(frame_->IsPlaying());
  EXPECT_EQ(frame_->m_clipPair, pair);
  EXPECT_FALSE(frame_->PlayStep());
}

TEST_F(PlayTest, NeverMoreThanOnePairOnItsWay) {
  OpenClip(6, "play_no_queue.mkv");
  frame_->SetPlaySpeed(0.0);
  frame_->m_waitForRuns = false;
  ASSERT_TRUE(frame_->PlayClip());
  // The first step asks for pair 1; until it is shown, steps are refused,
  // not queued.
  ASSERT_TRUE(frame_->PlayStep());
  EXPECT_TRUE(frame_->DecodePending());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(frame_->PlayStep());
  EXPECT_EQ(frame_->m_clipPair, 0);
  ASSERT_TRUE(RunUntil([&] { return frame_->m_clipPair == 1; }));
  ASSERT_TRUE(RunUntil([&] { return !frame_->IsPlaying(); }));
  EXPECT_EQ(frame_->m_clipPair, 4);
}

// While a played pair is searched, the last pair stays on screen with its
// prediction, error and arrows, never the new pictures without them.
TEST_F(PlayTest, APlayedPairShowsWithItsResult) {
  const std::string path = TempPath("play_hold.mkv");
  ASSERT_TRUE(WriteLosslessClip(path, PanningFrames(4, 320, 240)));
  // Runs wait while `hold` is set, so that one is seen under way however
  // fast the machine.
  std::atomic<bool> hold{false};
  frame_->m_jobRunner = [&hold](quenby::MotionEngine& engine, const ViewerRunJob& job,
                                quenby::SearchWatch* watch) {
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return RunViewerJob(engine, job, watch);
  };
  ASSERT_TRUE(frame_->SetParameters(8, 16));
  ASSERT_TRUE(frame_->OpenClip(wxString::FromUTF8(path), ClipOptions()));
  frame_->ToggleVectors();
  const wxSize client = canvas().GetClientSize();
  const wxImage pair0 = Render(canvas(), client.x, client.y);
  frame_->SetPlaySpeed(0.0);
  frame_->m_waitForRuns = false;
  hold = true;
  ASSERT_TRUE(frame_->PlayClip());
  ASSERT_TRUE(frame_->PlayStep());
  ASSERT_TRUE(RunUntil([&] { return !frame_->DecodePending(); }));
  ASSERT_EQ(frame_->m_clipPair, 1);
  ASSERT_TRUE(frame_->RunPending());
  EXPECT_TRUE(canvas().ViewHeld());
  const wxImage meanwhile = Render(canvas(), client.x, client.y);
  EXPECT_EQ(0, std::memcmp(meanwhile.GetData(), pair0.GetData(),
                           static_cast<size_t>(client.x) * client.y * 3));
  hold = false;
  ASSERT_TRUE(RunUntil([&] { return frame_->m_runsShown > 1 && !frame_->RunPending(); }));
  frame_->PauseClip();
  EXPECT_FALSE(canvas().ViewHeld());
  // Pair 1 and its own result now.
  const wxImage pair1 = Render(canvas(), client.x, client.y);
  EXPECT_NE(0, std::memcmp(pair1.GetData(), pair0.GetData(),
                           static_cast<size_t>(client.x) * client.y * 3));
  EXPECT_TRUE(frame_->m_hasResult);
}

TEST_F(PlayTest, ThePaceFollowsTheSpeedChosen) {
  OpenClip(4, "play_pace.mkv");
  const double full = frame_->PlayInterval();
  ASSERT_GT(full, 0.0);
  struct Case {
    double speed, factor;
    int item;
  };
  for (const Case c : {Case{0.25, 4.0, 0}, Case{0.5, 2.0, 1}, Case{1.0, 1.0, 2}, Case{0.0, 0.0, 3}}) {
    frame_->SetPlaySpeed(c.speed);
    EXPECT_DOUBLE_EQ(frame_->PlayInterval(), full * c.factor);
    EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(ID_PLAY_SPEED_FIRST + c.item));
  }
  // At the clip's rate the three steps take at least three intervals.
  frame_->SetPlaySpeed(1.0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(frame_->PlayClip());
  ASSERT_TRUE(RunUntil([&] { return !frame_->IsPlaying(); }));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 2.9 * full);
  EXPECT_EQ(frame_->m_clipPair, 2);
}

TEST_F(PlayTest, TheSliderHomeAndEndJumpToAPair) {
  OpenClip(7, "play_jumps.mkv");
  wxScrollBar* slider = frame_->m_pairSlider;
  ASSERT_NE(slider, nullptr);
  EXPECT_TRUE(slider->IsShown());
  EXPECT_TRUE(slider->IsEnabled());
  // In the status bar's last field, beside "pair k of N".
  EXPECT_EQ(slider->GetParent(), frame_->GetStatusBar());
  wxRect field;
  ASSERT_TRUE(frame_->GetStatusBar()->GetFieldRect(kPairField, field));
  EXPECT_TRUE(field.Contains(slider->GetRect()));
  EXPECT_EQ(slider->GetRange(), 6);
  // A drag of the thumb to pair 3.
  wxScrollEvent moved(wxEVT_SCROLL_THUMBTRACK, ID_PAIR_SLIDER, 3, wxHORIZONTAL);
  moved.SetEventObject(slider);
  frame_->GetEventHandler()->ProcessEvent(moved);
  EXPECT_EQ(frame_->m_clipPair, 3);
  EXPECT_EQ(StatusField(frame_, kPairField), "pair 4 of 6");
  struct Key {
    int code, pair;
  };
  for (const Key key : {Key{WXK_END, 5}, Key{WXK_HOME, 0}}) {
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = key.code;
    frame_->OnCharHook(event);
    EXPECT_EQ(frame_->m_clipPair, key.pair);
    EXPECT_EQ(slider->GetThumbPosition(), key.pair);
  }
  // A pair of images alone has no pair to jump to: no slider, no play.
  const RgbImage picture = NoiseRgb(96, 64, 3);
  ASSERT_TRUE(frame_->OpenImage1(WritePng("play_alone.png", picture)));
  EXPECT_FALSE(slider->IsShown());
  EXPECT_FALSE(frame_->PlayClip());
  EXPECT_EQ(StatusField(frame_, kPairField), "");
}

// The real clip: with epzs, each pair played holds the field quenby-batch
// finds for it on the clip from the same pair on, predictors carried from
// the pair before. Play starts from pair 0 shown, so its pairs 1 to 3 are
// quenby-batch's frames 1 to 4.
TEST_F(PlayTest, HeuristicsCarryTheirPredictorsAsTheBatchToolDoes) {
  const std::string clip = std::string(QUENBY_SHARED_DATA_DIR) + "/office_720p.264";
  if (!std::ifstream(clip)) GTEST_SKIP() << clip << " is absent";
  const int pairs = 4;
  JobInput input;
  input.paths = {clip};
  input.sequence = true;
  input.hasFrames = true;
  input.firstFrame = 1;
  input.lastFrame = pairs;
  JobRequest request;
  request.parameters.blockSize = 16;
  request.parameters.searchRange = 16;
  request.parameters.method = SearchMethod::kEpzs;
  CollectingSink batch;
  ASSERT_TRUE(RunJob(TestEngine(), input, request, batch, JobControl()).problem.empty());
  ASSERT_EQ(batch.pairs.size(), static_cast<size_t>(pairs - 1));

  ASSERT_TRUE(frame_->SetParameters(16, 16));
  frame_->SetMethod(SearchMethod::kEpzs);
  ASSERT_TRUE(frame_->OpenClip(wxString::FromUTF8(clip), ClipOptions()));
  const auto fieldOf = [](const MotionVectors& v) {
    std::vector<int> field;
    for (size_t k = 0; k < v.dx.size(); ++k) field.push_back(v.dx[k]), field.push_back(v.dy[k]);
    return field;
  };
  const auto batchField = [&](int k) {
    std::vector<int> field;
    for (const BlockVector& b : batch.pairs[k - 1]->record.run.field)
      field.push_back(b.dx), field.push_back(b.dy);
    return field;
  };
  frame_->SetPlaySpeed(0.0);
  ASSERT_TRUE(frame_->PlayClip());
  int runs = frame_->m_runsShown;
  int carriedDiffers = 0;
  std::vector<std::vector<int>> played(pairs);
  played[0] = fieldOf(canvas().m_vectors);
  ASSERT_TRUE(RunUntil([&] {
    if (frame_->m_runsShown != runs) {
      runs = frame_->m_runsShown;
      played[frame_->m_clipPair] = fieldOf(canvas().m_vectors);
    }
    if (frame_->m_clipPair + 1 >= pairs) frame_->PauseClip();
    return !frame_->IsPlaying() && !frame_->RunPending() && !frame_->DecodePending();
  }, 120.0));
  for (int k = 1; k < pairs; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(played[k], batchField(k));
  }
  // Each pair alone, as a jump searches it, loses the predictors somewhere.
  frame_->m_waitForRuns = true;
  for (int k = 1; k < pairs; ++k) {
    ASSERT_TRUE(frame_->ShowClipPair(k));
    carriedDiffers += fieldOf(canvas().m_vectors) != played[k];
  }
  EXPECT_GT(carriedDiffers, 0);
}
