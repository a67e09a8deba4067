// MyFrame: opening images, the timed processing cycle and the play commands.
#include <chrono>
#include <cstdio>

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/statusbr.h>

#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "pipeline/status_text.h"

namespace {

const int kRunField = 1;
const int kImage1Field = 2;
const int kImage2Field = 3;

wxString AskForImage(const char* title) {
  return wxFileSelector(wxString(title), wxString(), wxString(), wxString(),
                        wxString("All files (*.*)|*.*"), 0, nullptr);
}

bool IsReadable(const wxString& path) {
  std::FILE* file = std::fopen(path.fn_str(), "r");
  if (!file) return false;
  std::fclose(file);
  return true;
}

}  // namespace

void MyFrame::OnOpenImage1(wxCommandEvent&) {
  const wxString path = AskForImage("Open image 1");
  if (!path.empty()) OpenImage1(path);
}

void MyFrame::OnOpenImage2(wxCommandEvent&) {
  const wxString path = AskForImage("Open image 2");
  if (!path.empty()) OpenImage2(path);
}

bool MyFrame::OpenImage1(const wxString& path) { return OpenImage(Slot::kImage1, path); }

bool MyFrame::OpenImage2(const wxString& path) { return OpenImage(Slot::kImage2, path); }

bool MyFrame::OpenImage(Slot slot, const wxString& path) {
  if (!m_canvas || !IsReadable(path)) return false;
  int width = 0;
  int height = 0;
  if (slot == Slot::kImage1) {
    m_canvas->LoadImage1(path);
    m_image1Loaded = true;
    width = m_canvas->m_width1;
    height = m_canvas->m_height1;
  } else {
    m_canvas->LoadImage2(path);
    m_image2Loaded = true;
    width = m_canvas->m_width2;
    height = m_canvas->m_height2;
  }
  char line[kImageLineSize];
  FormatImageLine(line, wxFileName(path).GetFullName().utf8_str(), width, height);
  SetStatusText(wxString::FromUTF8(line), slot == Slot::kImage1 ? kImage1Field : kImage2Field);

  wxSizeEvent sizeEvent;
  OnSize(sizeEvent);
  Recompute();
  return true;
}

void MyFrame::Recompute() {
  if (m_canvas && m_image1Loaded && m_image2Loaded) {
    const MyCanvas& canvas = *m_canvas;
    if (canvas.m_width1 != canvas.m_width2 || canvas.m_height1 != canvas.m_height2) {
      SetStatusText(wxString("incompatible sizes"), kRunField);
      m_sizesIncompatible = true;
    } else {
      m_sizesIncompatible = false;
      // Two images without pixels have nothing to match.
      if (canvas.m_width1 > 0 && canvas.m_height1 > 0) {
        SetCursor(*wxHOURGLASS_CURSOR);
        int blockX = -1;
        int blockY = -1;
        const auto start = std::chrono::steady_clock::now();
        m_canvas->ProcessImages(m_blockSizeValue, m_searchRangeValue, &blockX, &blockY);
        const auto end = std::chrono::steady_clock::now();
        const float psnr = m_canvas->ComputePSNR();
        char psnrText[kPsnrTextSize];
        FormatPsnrText(psnrText, psnr);
        SetCursor(wxNullCursor);

        const auto milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
        char line[kRunLineSize];
        FormatRunLine(line, milliseconds / 1000.0, psnrText);
        SetStatusText(wxString::FromUTF8(line), kRunField);
      }
    }
  }
  GetStatusBar()->Refresh(true);
  Refresh(false);
}

void MyFrame::OnUpdate(wxCommandEvent&) { Recompute(); }

void MyFrame::OnPlayImages(wxCommandEvent&) { Play(&MyCanvas::PlayImages); }

void MyFrame::OnPlayError(wxCommandEvent&) { Play(&MyCanvas::PlayError); }

void MyFrame::Play(void (MyCanvas::*play)()) {
  if (m_sizesIncompatible || !m_image1Loaded || !m_image2Loaded || !m_canvas) return;
  SetCursor(*wxHOURGLASS_CURSOR);
  (m_canvas->*play)();
  SetCursor(wxNullCursor);
}
