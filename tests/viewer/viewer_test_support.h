// Fixtures of the viewer tests: the shown frame and off-screen rendering of
// the canvas, beside the shared colour images and files.
#ifndef QUENBY_TESTS_VIEWER_SUPPORT_H
#define QUENBY_TESTS_VIEWER_SUPPORT_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <wx/image.h>

#include "support/rgb_fixtures.h"

class MyCanvas;
class MyFrame;

// A shown MyFrame titled "Tarvolin 1.2" of 800 x 600, and its disposal.
MyFrame* NewFrame();
void DestroyFrame(MyFrame* frame);
// Lets the toolkit handle pending X and wx events.
void ProcessPendingEvents();

// The canvas's Draw into a width x height memory bitmap first filled with
// magenta, so that anything left unpainted shows.
wxImage Render(MyCanvas& canvas, int width, int height);

// The packed RGB buffer scaled to a panel as the canvas scales it.
wxImage ScaledPanel(const unsigned char* rgb, int width, int height, int panelWidth,
                    int panelHeight);

// The prediction a full-frame run with these parameters gives, made by the
// pipeline apart from any window.
std::vector<unsigned char> PredictionOf(const RgbImage& image1, const RgbImage& image2,
                                        int blockSize, int searchRange);
// A grey picture (R = G = B, so that its intensity is the value itself) of
// smooth waves with a little noise: a heuristic's steps lead somewhere, and
// one position matches best.
RgbImage GreyWaves(int width, int height, uint32_t seed);
// The grey picture moved by a known shift in quarter pixels: result(x, y) is
// the H.264 sample of `grey` at (x + qx / 4, y + qy / 4). Its interior blocks
// match `grey` at the displacement (qx, qy) quarters with no error, and its
// pixels moved by (-qx / 4, -qy / 4) from `grey` to it.
RgbImage QuarterShiftedGrey(const RgbImage& grey, int qx, int qy);

// The canvas's prediction buffer.
std::vector<unsigned char> CanvasPrediction(const MyCanvas& canvas);

// One pixel's colour, comparable and printable in test messages.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator!=(const Rgb& o) const { return !(*this == o); }
};
std::ostream& operator<<(std::ostream& out, const Rgb& c);

// The colour of the image's pixel at (x, y).
Rgb At(const wxImage& image, int x, int y);
Rgb ToRgb(const wxColour& c);

// Whether p lies on the one-pixel border of `box`.
bool OnOutline(const wxRect& box, const wxPoint& p);

// The text of status bar field `field`, as UTF-8.
std::string StatusField(MyFrame* frame, int field);

#endif  // QUENBY_TESTS_VIEWER_SUPPORT_H
