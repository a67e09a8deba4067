// Fixtures of the viewer tests: the shown frame and off-screen rendering of
// the canvas, beside the shared colour images and files.
#ifndef QUENBY_TESTS_VIEWER_SUPPORT_H
#define QUENBY_TESTS_VIEWER_SUPPORT_H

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

#endif  // QUENBY_TESTS_VIEWER_SUPPORT_H
