#include "viewer_test_support.h"

#include <cstring>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/utils.h>

#include "viewer/canvas.h"
#include "viewer/frame.h"

MyFrame* NewFrame() {
  MyFrame* frame = new MyFrame(wxString("Tarvolin 1.2"), wxDefaultPosition, wxSize(800, 600));
  frame->Show(true);
  ProcessPendingEvents();
  return frame;
}

void DestroyFrame(MyFrame* frame) {
  frame->Destroy();
  ProcessPendingEvents();
}

void ProcessPendingEvents() {
  // Several rounds: a configure reply from the X server can queue more events.
  for (int round = 0; round < 5; ++round) {
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
    wxMilliSleep(10);
  }
}

wxImage Render(MyCanvas& canvas, int width, int height) {
  wxBitmap bitmap(width, height, 24);
  {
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
