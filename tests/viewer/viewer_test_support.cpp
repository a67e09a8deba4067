/*
 * Puts the viewer's frame on screen for a test, paints its canvas off screen, and builds the
 * pictures that results are compared with. NewFrame and DestroyFrame both end by pumping events,
 * so a running wxTheApp must exist before either is called. Render hands back an image whose
 * pixels At reads as Rgb values. PredictionOf works out a prediction from buffers of its own,
 * while CanvasPrediction copies the one the canvas holds.
 */
#include "support/test_engine.h"
#include "viewer_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "oracle/fractional_search.h"
#include "pipeline/pipeline.h"

MyFrame* NewFrame() {
  MyFrame* frame = new MyFrame(wxString("Tarvolin 1.2"), wxDefaultPosition, wxSize(800, 600));
  frame->Show(true);
  // The tests of results read them straight after each request.
  frame->m_waitForRuns = true;
  ProcessPendingEvents();
  return frame;
}

void DestroyFrame(MyFrame* frame) {
  // Destroy puts off a top-level window's deletion until idle time, so the event rounds below are
  // what let it go; the pointer must not be used afterwards.
  frame->Destroy();
  ProcessPendingEvents();
}

void ProcessPendingEvents() {
  // Several rounds: a configure reply from the X server can queue more events.
  for (int round = 0; round < 5; ++round) {
    // With true, a call made while another Yield is running returns quietly instead of asserting.
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
    wxMilliSleep(10);
  }
}

wxImage Render(MyCanvas& canvas, int width, int height) {
  wxBitmap bitmap(width, height, 24);
  {
    // The inner block ends the DC's life and so releases the bitmap before ConvertToImage reads
    // it.
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(wxColour(255, 0, 255)));
    dc.Clear();
    canvas.Draw(dc);
  }
  return bitmap.ConvertToImage();
}

wxImage ScaledPanel(const unsigned char* rgb, int width, int height, int panelWidth,
                    int panelHeight) {
  wxImage image(width, height, false);
  std::memcpy(image.GetData(), rgb, static_cast<size_t>(width) * height * 3);
  return image.Scale(panelWidth, panelHeight, wxIMAGE_QUALITY_NORMAL);
}

std::vector<unsigned char> PredictionOf(const RgbImage& image1, const RgbImage& image2,
                                        int blockSize, int searchRange) {
  std::vector<unsigned char> grey1(image1.width * image1.height), grey2(grey1.size());
  std::vector<unsigned char> prediction(image1.pixels.size(), 0), error(prediction.size());
  // The buffers hold bare pointers into the vectors and images, which must keep their size until
  // the run is over. All are sized from image1, so image2 must match it.
  PipelineBuffers buffers;
  buffers.width = image1.width;
  buffers.height = image1.height;
  buffers.rgb1 = image1.pixels.data();
  buffers.rgb2 = image2.pixels.data();
  buffers.grey1 = grey1.data();
  buffers.grey2 = grey2.data();
  buffers.prediction = prediction.data();
  buffers.error = error.data();
  int x = -1, y = -1;
  RunMotionEstimation(TestEngine(), buffers, blockSize, searchRange, &x, &y);
  return prediction;
}

RgbImage GreyWaves(int width, int height, uint32_t seed) {
  const RgbImage noise = NoiseRgb(width, height, seed);
  RgbImage image = noise;
  for (size_t i = 0; i < image.pixels.size() / 3; ++i) {
    const double x = static_cast<double>(i % width), y = static_cast<double>(i / width);
    const double wave =
        128.0 + 60.0 * std::sin(0.31 * x + 0.11 * y) + 40.0 * std::cos(0.23 * y - 0.07 * x);
    // The wave lies within 28 to 228 and the noise adds -8 to 8, so values stay within about 20 to
    // 236 and the clamp leaves the waves unflattened.
    const int value = static_cast<int>(wave) + noise.pixels[3 * i] % 17 - 8;
    const uint8_t clipped = static_cast<uint8_t>(std::clamp(value, 0, 255));
    for (int c = 0; c < 3; ++c) image.pixels[3 * i + c] = clipped;
  }
  return image;
}

RgbImage QuarterShiftedGrey(const RgbImage& grey, int qx, int qy) {
  GreyImage plane{grey.width, grey.height, std::vector<uint8_t>(grey.pixels.size() / 3)};
  for (size_t i = 0; i < plane.pixels.size(); ++i) plane.pixels[i] = grey.pixels[3 * i];
  RgbImage moved = grey;
  for (int y = 0; y < grey.height; ++y)
    for (int x = 0; x < grey.width; ++x) {
      // Positions count in quarters: x = 10 with qx = -3 asks for 37, which is 9.25 pixels. Near
      // the borders they fall outside the plane.
      const uint8_t value =
          static_cast<uint8_t>(luma_sample_at_quarter(plane, 4 * x + qx, 4 * y + qy));
      for (int c = 0; c < 3; ++c)
        moved.pixels[(static_cast<size_t>(y) * grey.width + x) * 3 + c] = value;
    }
  return moved;
}

std::vector<unsigned char> CanvasPrediction(const MyCanvas& canvas) {
  const unsigned char* data = canvas.m_prediction.get();
  return std::vector<unsigned char>(data, data + RgbByteCount(canvas.m_width2, canvas.m_height2));
}

std::string StatusField(MyFrame* frame, int field) {
  return std::string(frame->GetStatusBar()->GetStatusText(field).utf8_str());
}

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb At(const wxImage& image, int x, int y) {
  return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
}

Rgb ToRgb(const wxColour& c) { return {c.Red(), c.Green(), c.Blue()}; }

// Deflate changes its rectangle in place, hence the copy. A 5 x 5 box at (10, 10) shrinks to 3 x 3
// at (11, 11), leaving columns and rows 10 and 14 as the outline.
bool OnOutline(const wxRect& box, const wxPoint& p) {
  return box.Contains(p) && !wxRect(box).Deflate(1).Contains(p);
}
