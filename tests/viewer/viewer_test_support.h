// Fixtures of the viewer tests: image files written at test time, real
// frames, off-screen rendering of the canvas.
#ifndef QUENBY_TESTS_VIEWER_SUPPORT_H
#define QUENBY_TESTS_VIEWER_SUPPORT_H

#include <cstdint>
#include <string>

#include <wx/image.h>

#include "tools/png_io.h"

class MyCanvas;
class MyFrame;

// Per-pixel hash noise: every block has a unique best match.
RgbImage NoiseRgb(int width, int height, uint32_t seed);
RgbImage UniformRgb(int width, int height, uint8_t red, uint8_t green, uint8_t blue);
// result(x, y) = source(x - dx, y - dy), edge pixels repeated.
RgbImage ShiftedRgb(const RgbImage& source, int dx, int dy);
// Copies the B x B block of `from` at (fromX, fromY) to (toX, toY) of `to`.
void CopyBlock(const RgbImage& from, int fromX, int fromY, RgbImage& to, int toX, int toY,
               int size);

// Writes the image as a PNG in this process's temporary folder; returns its path.
std::string WritePng(const std::string& name, const RgbImage& image);
// A file in the temporary folder with the given bytes (not an image).
std::string WriteFile(const std::string& name, const std::string& bytes);
std::string TempPath(const std::string& name);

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

#endif  // QUENBY_TESTS_VIEWER_SUPPORT_H
