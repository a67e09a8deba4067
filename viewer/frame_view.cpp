// MyFrame: the view as a picture, saved as a PNG file or put on the
// clipboard, and the way the arrows point.
#include <cerrno>
#include <cstdio>
#include <string>

#include <wx/bitmap.h>
#include <wx/clipbrd.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>

#include "imagefile/png_io.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"

// Renders what the canvas draws into an off-screen image, which is then either written to a PNG
// file or placed on the clipboard. Both routes start from the same rendering and stop if it yields
// no valid image. The arrow direction is set on the canvas and mirrored in the menu's check mark,
// whether the request comes from the menu or from other code.
void MyFrame::OnArrowsAlongMotion(wxCommandEvent& event) { SetArrowsAlongMotion(event.IsChecked()); }

void MyFrame::SetArrowsAlongMotion(bool along) {
  if (!m_canvas) return;
  m_canvas->SetArrowsAlongMotion(along);
  GetMenuBar()->Check(ID_ARROWS_ALONG_MOTION, along);
}

// An invalid image signals that there is no canvas or its client area is empty; callers test
// IsOk() before using the pixels.
wxImage MyFrame::ViewImage() const {
  if (!m_canvas) return wxImage();
  const wxSize size = m_canvas->GetClientSize();
  if (size.x <= 0 || size.y <= 0) return wxImage();
  wxBitmap bitmap(size.x, size.y, 24);
  {
    // The inner scope destroys the DC, which releases the bitmap; it must not be converted while
    // still selected.
    wxMemoryDC dc(bitmap);
    m_canvas->Draw(dc);
  }
  return bitmap.ConvertToImage();
}

bool MyFrame::SaveView(const wxString& path) {
  const wxImage view = ViewImage();
  if (!view.IsOk()) {
    ReportFailure("save the view to", path, "the window shows nothing to save");
    return false;
  }
  // Under a hidden name beside the target first: a failed write never
  // leaves a half-written file, nor spoils one already there.
  const wxFileName target(path);
  const std::string final(path.fn_str());
  // For view.png this gives .view.png.part in the same folder, so the rename below stays within
  // one file system.
  const std::string hidden(
      wxFileName(target.GetPath(), "." + target.GetFullName() + ".part").GetFullPath().fn_str());
  std::string reason;
  if (!write_png_rgb_pixels(hidden, view.GetData(), view.GetWidth(), view.GetHeight(), &reason)) {
    std::remove(hidden.c_str());
    ReportFailure("save the view to", path, wxString::FromUTF8(reason));
    return false;
  }
  if (std::rename(hidden.c_str(), final.c_str()) != 0) {
    // Read errno before std::remove, which may overwrite it.
    const wxString why = ReasonForErrno(errno);
    std::remove(hidden.c_str());
    ReportFailure("save the view to", path, why);
    return false;
  }
  ShowNote(wxString("view saved to ") + path);
  return true;
}

void MyFrame::OnSaveView(wxCommandEvent&) {
  wxFileDialog dialog(this, wxString("Save view as PNG"), m_lastFolder, wxString("view.png"),
                      wxString("PNG images (*.png)|*.png"), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return;
  wxFileName path(dialog.GetPath());
  if (!path.HasExt()) path.SetExt("png");
  SaveView(path.GetFullPath());
}

bool MyFrame::CopyView() {
  const wxImage view = ViewImage();
  if (!view.IsOk()) return false;
  wxClipboardLocker locker;
  if (!locker) {
    wxLogError("Cannot copy the view: the clipboard cannot be opened.");
    return false;
  }
  // The clipboard takes ownership of the data object, so it is not deleted here; the locker closes
  // the clipboard on return.
  wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(view)));
  ShowNote(wxString("view copied"));
  return true;
}

void MyFrame::OnCopyView(wxCommandEvent&) { CopyView(); }
