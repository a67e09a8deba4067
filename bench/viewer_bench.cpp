// The window's own speed, under an X server (xvfb-run): a repaint of a
// 1920 x 1080 pair with vectors and the grid at 8 x 8 blocks, fitted and
// zoomed, the first one (which scales the pictures) apart from the ones
// that follow; a repaint while a run is in flight on the worker thread; and
// a step from pair to pair of a clip with Page Down and Page Up, waited
// for, and as the window sees it (back to its events at once, the result
// shown later); a clip played with its arrows, as fast as it runs: its
// pairs a second, and how long the window takes to answer a key meanwhile.
// The real frames of ../shared/data/ when present. Last, the resident
// memory after 300 steps back and forth through a raw 1080p H.264 stream,
// which is decoded from its start at each step back that finds nothing
// kept (viewer_bench --no-memory leaves it out).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "media/media.h"
#include "pipeline/clip_pairs.h"
#include "pipeline/memory_rule.h"
#include "pipeline/status_text.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "process_usage.h"
#ifdef QUENBY_BENCH_CLIP_WRITER
#include "support/clip_writer.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

const std::string kData = "../shared/data/";

// A picture of width x height: the real 1280 x 720 frame scaled up when
// present, else a synthetic texture; `shift` moves it right.
RgbFrame Picture(const std::string& file, int width, int height, int shift) {
  RgbFrame frame;
  frame.width = width;
  frame.height = height;
  wxImage image;
  if (std::filesystem::exists(kData + file) && image.LoadFile(kData + file)) {
    image.Rescale(width, height, wxIMAGE_QUALITY_BILINEAR);
    frame.pixels.assign(image.GetData(), image.GetData() + static_cast<size_t>(width) * height * 3);
    return frame;
  }
  frame.pixels.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        frame.pixels[(static_cast<size_t>(y) * width + x) * 3 + c] =
            static_cast<unsigned char>(((x + shift) * 7 + y * 3 + c * 50 + ((x + shift) ^ y)) & 255);
  return frame;
}

double RepaintMilliseconds(MyCanvas& canvas, wxMemoryDC& dc, int repeats) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    const Clock::time_point start = Clock::now();
    canvas.Draw(dc);
    times.push_back(MillisecondsSince(start));
  }
  return Median(times);
}

// Repaints while the window's run of the pair at 8 x 8, +-128 goes on.
void BenchRepaintDuringRun(MyFrame* frame, wxMemoryDC& dc) {
  MyCanvas& canvas = *frame->m_canvas;
  frame->m_waitForRuns = false;
  const Clock::time_point start = Clock::now();
  frame->SetParameters(8, 128);
  const double request = MillisecondsSince(start);
  std::vector<double> times;
  while (frame->RunPending()) {
    const Clock::time_point paint = Clock::now();
    canvas.Draw(dc);
    times.push_back(MillisecondsSince(paint));
    wxTheApp->Yield(true);
  }
  const double run = MillisecondsSince(start);
  frame->m_waitForRuns = true;
  std::printf("repaint while a run (8 x 8, +-128) is in flight: %.2f ms (median of %zu); the "
              "request returned in %.1f ms, the result showed after %.0f ms\n",
              times.empty() ? 0.0 : Median(times), times.size(), request, run);
  frame->SetParameters(8, 8);
}

void BenchRepaint(MyFrame* frame) {
  MyCanvas& canvas = *frame->m_canvas;
  canvas.SetImage1(Picture("flower_720p_1.png", 1920, 1080, 0), ImageSource{"image1", -1});
  canvas.SetImage2(Picture("flower_720p_2.png", 1920, 1080, 3), ImageSource{"image2", -1});
  frame->m_image1Loaded = frame->m_image2Loaded = true;
  frame->SetParameters(8, 8);
  canvas.m_showVectors = true;
  canvas.m_showGrid = true;
  // A maximised window on a 1920 x 1080 screen.
  const int clientWidth = 1900, clientHeight = 960;
  ComputePanelSize(clientWidth, clientHeight, 1920, 1080, &canvas.m_panelWidth,
                   &canvas.m_panelHeight);
  wxBitmap target(clientWidth, clientHeight, 24);
  wxMemoryDC dc(target);
  Clock::time_point start = Clock::now();
  canvas.Draw(dc);
  const double first = MillisecondsSince(start);
  const double fitted = RepaintMilliseconds(canvas, dc, 20);
  canvas.ZoomAt(4.0, -1, -1);
  start = Clock::now();
  canvas.Draw(dc);
  const double firstZoomed = MillisecondsSince(start);
  const double zoomed = RepaintMilliseconds(canvas, dc, 20);
  canvas.ZoomToFit();
  canvas.m_showVectors = false;
  const double withoutVectors = RepaintMilliseconds(canvas, dc, 20);
  canvas.m_showVectors = true;
  std::printf("repaint without vectors: %.2f ms\n", withoutVectors);
  BenchRepaintDuringRun(frame, dc);
  std::printf("repaint, 1920 x 1080 pair, 8 x 8 blocks, vectors and grid, %d x %d client: "
              "first %.1f ms, then %.2f ms; at 4x: first %.1f ms, then %.2f ms\n",
              clientWidth, clientHeight, first, fitted, firstZoomed, zoomed);
}

void BenchSteps(MyFrame* frame, const std::string& clip) {
  if (!std::filesystem::exists(clip)) {
    std::printf("steps: no clip at %s\n", clip.c_str());
    return;
  }
  frame->SetParameters(16, 16);
  if (!frame->OpenClip(wxString::FromUTF8(clip.c_str()), ClipOptions())) return;
  const int pairs = 12;
  std::vector<double> down, up;
  for (int i = 0; i < pairs; ++i) {
    const Clock::time_point start = Clock::now();
    frame->StepClip(1);
    down.push_back(MillisecondsSince(start));
  }
  for (int i = 0; i < pairs; ++i) {
    const Clock::time_point start = Clock::now();
    frame->StepClip(-1);
    up.push_back(MillisecondsSince(start));
  }
  // As the window runs them: the key handled at once, the run on the
  // worker, the result shown when it is done.
  frame->m_waitForRuns = false;
  std::vector<double> handled, shown;
  for (int i = 0; i < 2 * pairs; ++i) {
    const Clock::time_point start = Clock::now();
    frame->StepClip(i < pairs ? 1 : -1);
    handled.push_back(MillisecondsSince(start));
    frame->WaitForRun();
    shown.push_back(MillisecondsSince(start));
  }
  frame->m_waitForRuns = true;
  const MyCanvas& canvas = *frame->m_canvas;
  std::printf("steps on the worker thread: the key handled in %.1f ms, the result shown after "
              "%.1f ms (medians of %d Page Down and Page Up)\n",
              Median(handled), Median(shown), 2 * pairs);
  std::printf("steps, %s (%d x %d), 16 x 16, +-16, each with its run: Page Down %.1f ms, "
              "Page Up %.1f ms (medians of %d; last run: %s)\n",
              std::filesystem::path(clip).filename().c_str(), canvas.m_width1, canvas.m_height1,
              Median(down), Median(up), pairs,
              frame->GetStatusBar()->GetStatusText(1).utf8_str().data());
}

// 300 steps through a raw 1080p .264 stream of 120 frames: to its end, back
// to its start, and back up again, each with its run.
void BenchClipMemory(MyFrame* frame) {
#ifdef QUENBY_BENCH_CLIP_WRITER
  const std::string clip =
      (std::filesystem::temp_directory_path() / "quenby_viewer_bench_1080p.264").string();
  SyntheticMedia media;
  media.muxer = "h264";
  media.encoder = "libx264";
  media.pixelFormat = "yuv420p";
  media.width = 1920;
  media.height = 1080;
  media.frames = 120;
  media.encoderOptions = {{"preset", "ultrafast"}};
  if (!WriteSyntheticMedia(media, clip)) {
    std::printf("clip memory: FFmpeg has no H.264 encoder here\n");
    return;
  }
  const double before = bench::resident_megabytes();
  frame->SetParameters(16, 16);
  if (!frame->OpenClip(wxString::FromUTF8(clip.c_str()), ClipOptions())) return;
  const double opened = bench::resident_megabytes();
  const int last = media.frames - 2;
  int pair = 0, direction = 1;
  double most = opened, afterHundred = 0;
  for (int step = 0; step < 300; ++step) {
    if (pair + direction < 0 || pair + direction > last) direction = -direction;
    pair += direction;
    frame->StepClip(direction);
    most = std::max(most, bench::resident_megabytes());
    if (step == 99) afterHundred = bench::resident_megabytes();
  }
  std::printf("resident memory, raw 1080p .264 of %d frames, 300 steps back and forth at 16 x 16, "
              "+-16: %.0f MB before the clip, %.0f MB open, %.0f MB after 100 steps, %.0f MB after 300 "
              "(at most %.0f MB; the clip may keep %.0f MB of frames)\n",
              media.frames, before, opened, afterHundred, bench::resident_megabytes(), most,
              static_cast<double>(ClipPairs::kKeptBytes) / (1 << 20));
  std::filesystem::remove(clip);
#else
  (void)frame;
  std::printf("clip memory: built without the clip writer\n");
#endif
}

// Plays the clip at 16 x 16, +-16 with arrows on, as fast as it runs, and
// meanwhile sends a view key every 40 ms: from the key's event queued to
// its zoom painted on screen.
void BenchPlay(MyFrame* frame, const std::string& clip) {
  if (!std::filesystem::exists(clip)) {
    std::printf("play: no clip at %s\n", clip.c_str());
    return;
  }
  frame->SetParameters(16, 16);
  if (!frame->OpenClip(wxString::FromUTF8(clip.c_str()), ClipOptions())) return;
  if (!frame->m_canvas->m_showVectors) frame->ToggleVectors();
  frame->m_waitForRuns = false;
  frame->SetPlaySpeed(0.0);
  const int firstRun = frame->m_runsShown;
  std::vector<double> answers;
  wxTimer keys;
  int sent = 0;
  keys.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    const Clock::time_point queued = Clock::now();
    const int key = sent++ % 2 == 0 ? '+' : '-';
    frame->CallAfter([&answers, frame, queued, key] {
      frame->HandleViewKey(key);
      frame->m_canvas->Update();
      answers.push_back(MillisecondsSince(queued));
    });
  });
  const Clock::time_point start = Clock::now();
  frame->PlayClip();
  keys.Start(40);
  while (frame->IsPlaying()) {
    wxTheApp->Yield(true);
    wxMilliSleep(1);
  }
  const double seconds = MillisecondsSince(start) / 1000.0;
  keys.Stop();
  const int pairs = frame->m_runsShown - firstRun;
  frame->m_waitForRuns = true;
  frame->m_canvas->ZoomToFit();
  if (answers.empty()) answers.push_back(0.0);
  std::printf("play, %s, 16 x 16, +-16, arrows on, as fast as it runs: %d pairs in %.2f s, "
              "%.1f pairs a second (goal: 15); a key answered in %.1f ms (median of %zu), "
              "%.1f ms at worst (goal: 100)\n",
              std::filesystem::path(clip).filename().c_str(), pairs, seconds, pairs / seconds,
              Median(answers), answers.size(), *std::max_element(answers.begin(), answers.end()));
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override {
    wxInitAllImageHandlers();
    KeepLargeBuffersMapped();  // as the program does
    MyFrame* frame = new MyFrame("Tarvolin 1.2", wxDefaultPosition, wxSize(800, 600));
    frame->Show(true);
    // The rows time each request up to its result, unless they say otherwise.
    frame->m_waitForRuns = true;
    BenchRepaint(frame);
    bool memory = true;
    std::string clip = kData + "office_720p.264";
    for (int i = 1; i < argc; ++i) {
      if (argv[i] == "--no-memory")
        memory = false;
      else
        clip = std::string(argv[i].utf8_str());
    }
    BenchSteps(frame, clip);
    BenchPlay(frame, clip);
    if (memory) BenchClipMemory(frame);
    frame->Destroy();
    return false;
  }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
  delete wxLog::SetActiveTarget(new wxLogStderr);
  return wxEntry(argc, argv) == 0 ? 0 : 1;
}
