// MyFrame: opening images, the timed processing cycle, the play commands and
// the export of results.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include <gtk/gtk.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/statusbr.h>

#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "pipeline/status_text.h"

namespace {

const int kRunField = 1;
const int kImage1Field = 2;
const int kImage2Field = 3;

wxString AskForImage(const char* title, const wxString& folder) {
  return AskForFile(title, folder, ImageFileWildcard());
}

// Why the file cannot be read at all; empty when the decoders may try it.
wxString UnreadableReason(const wxString& path) {
  const wxCharBuffer bytes = path.fn_str();
  struct stat info;
  if (stat(bytes.data(), &info) != 0) return ReasonForErrno(errno);
  if (S_ISDIR(info.st_mode)) return wxString("not an image (a folder)");
  std::FILE* file = std::fopen(bytes.data(), "rb");
  if (!file) return ReasonForErrno(errno);
  std::fclose(file);
  return wxString();
}

GtkWidget* AcceptButton(wxDirDialog& dialog) {
  GtkWidget* chooser = static_cast<GtkWidget*>(dialog.GetHandle());
  if (!chooser || !GTK_IS_DIALOG(chooser)) return nullptr;
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  return button && GTK_IS_BUTTON(button) ? button : nullptr;
}

}  // namespace

// The toolkit's folder chooser says "Open"; a dialog that writes says so.
void SetAcceptLabel(wxDirDialog& dialog, const char* label) {
  if (GtkWidget* button = AcceptButton(dialog)) gtk_button_set_label(GTK_BUTTON(button), label);
}

std::unique_ptr<wxDirDialog> NewExportDialog(wxWindow* parent, const wxString& folder) {
  auto dialog = std::make_unique<wxDirDialog>(parent, wxString("Export results"), folder,
                                              wxDD_DEFAULT_STYLE);
  SetAcceptLabel(*dialog, "_Export");
  return dialog;
}

wxString AcceptLabel(wxDirDialog& dialog) {
  GtkWidget* button = AcceptButton(dialog);
  const char* label = button ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
  return label ? wxString::FromUTF8(label) : wxString();
}

wxString AskForFile(const char* title, const wxString& folder, const wxString& wildcard) {
  wxFileDialog dialog(nullptr, wxString(title), folder, wxString(), wildcard,
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  // The second filter, after "All files", is the one the dialog is for.
  dialog.SetFilterIndex(1);
  return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
}

wxString ReasonForErrno(int error) {
  if (error == ENOENT || error == ENOTDIR) return wxString("no such file");
  if (error == EACCES || error == EPERM) return wxString("permission denied");
  return wxString::FromUTF8(std::strerror(error));
}

wxString ImageFileWildcard() {
  // The toolkit's list reads "(*.bmp;*.png;...)|*.bmp;*.png;...".
  return wxString("All files (*.*)|*.*|Image files ") + wxImage::GetImageExtWildcard();
}

void MyFrame::OnOpenImage1(wxCommandEvent&) {
  const wxString path = AskForImage("Open image 1", m_lastFolder);
  if (!path.empty()) OpenImage1(path);
}

void MyFrame::OnOpenImage2(wxCommandEvent&) {
  const wxString path = AskForImage("Open image 2", m_lastFolder);
  if (!path.empty()) OpenImage2(path);
}

bool MyFrame::OpenImage1(const wxString& path) { return OpenImage(Slot::kImage1, path); }

bool MyFrame::OpenImage2(const wxString& path) { return OpenImage(Slot::kImage2, path); }

void MyFrame::ReportFailure(const wxString& what, const wxString& path, const wxString& reason) {
  std::fprintf(stderr, "quenby: cannot %s %s: %s\n", what.utf8_str().data(),
               path.fn_str().data(), reason.utf8_str().data());
  wxLogError("Cannot %s \"%s\": %s.", what, path, reason);
}

bool MyFrame::OpenImage(Slot slot, const wxString& path) {
  if (!m_canvas) return false;
  const wxString unreadable = UnreadableReason(path);
  if (!unreadable.empty()) {
    // The decoders never saw the file, so the toolkit has said nothing yet.
    ReportFailure("open", path, unreadable);
    return false;
  }
  const bool loaded =
      slot == Slot::kImage1 ? m_canvas->LoadImage1(path) : m_canvas->LoadImage2(path);
  if (!loaded) {
    ReportFailure("open", path, wxString::FromUTF8(m_canvas->LoadFailureReason()));
    return false;
  }
  // The pair is no longer two frames of the clip.
  ForgetClip();
  if (slot == Slot::kImage1)
    m_image1Loaded = true;
  else
    m_image2Loaded = true;
  m_lastFolder = wxFileName(path).GetPath();
  ShowImageLine(slot, wxFileName(path).GetFullName());

  wxSizeEvent sizeEvent;
  OnSize(sizeEvent);
  Recompute();
  return true;
}

void MyFrame::ShowImageLine(Slot slot, const wxString& name) {
  const bool first = slot == Slot::kImage1;
  char line[kImageLineSize];
  FormatImageLine(line, name.utf8_str(), first ? m_canvas->m_width1 : m_canvas->m_width2,
                  first ? m_canvas->m_height1 : m_canvas->m_height2);
  SetStatusText(wxString::FromUTF8(line), first ? kImage1Field : kImage2Field);
}

bool MyFrame::OpenDroppedFiles(const std::vector<wxString>& paths) {
  if (paths.size() == 2) {
    const bool first = OpenImage1(paths[0]);
    const bool second = OpenImage2(paths[1]);
    return first && second;
  }
  if (paths.size() == 1) {
    const ClipOpening clip = OpenIfClip(paths[0]);
    if (clip != ClipOpening::kNotAClip) return clip == ClipOpening::kOpened;
    if (m_image1Loaded && !m_image2Loaded) return OpenImage2(paths[0]);
    return OpenImage1(paths[0]);
  }
  wxLogError("Drop one image file or clip, or two image files: image 1 and image 2.");
  return false;
}

bool MyFrame::ExportResults(const wxString& folder) {
  if (!m_canvas) return false;
  const std::string problem = m_canvas->ExportResults(std::string(folder.fn_str()),
                                                      m_blockSizeValue, m_searchRangeValue);
  if (problem.empty()) {
    ShowNote(wxString("results written to ") + folder);
    return true;
  }
  ReportFailure("export the results to", folder, wxString::FromUTF8(problem));
  return false;
}

void MyFrame::OnExportResults(wxCommandEvent&) {
  std::unique_ptr<wxDirDialog> dialog = NewExportDialog(this, m_lastFolder);
  if (dialog->ShowModal() == wxID_OK) ExportResults(dialog->GetPath());
}

void MyFrame::Recompute() {
  if (m_canvas && m_image1Loaded && m_image2Loaded) {
    const MyCanvas& canvas = *m_canvas;
    m_hasResult = false;
    if (canvas.m_width1 != canvas.m_width2 || canvas.m_height1 != canvas.m_height2) {
      SetStatusText(wxString("incompatible sizes"), kRunField);
      m_sizesIncompatible = true;
      // The last pair's prediction and error say nothing of this one.
      m_canvas->ClearResults();
    } else {
      m_sizesIncompatible = false;
      // Two images without pixels have nothing to match, and no result.
      if (canvas.m_width1 <= 0 || canvas.m_height1 <= 0) {
        SetStatusText(wxString(), kRunField);
      } else {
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

        // The exact search run beside a heuristic is not the heuristic's time.
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - start - m_canvas->m_methodCheck.ExactRunSpan()).count();
        char line[kRunLineSize];
        FormatRunLine(line, milliseconds / 1000.0, psnrText);
        SetStatusText(wxString::FromUTF8(line), kRunField);
        m_hasResult = true;
      }
    }
  }
  ShowMethodLoss();
  UpdateResultItems();
  GetStatusBar()->Refresh(true);
  Refresh(false);
}

void MyFrame::OnUpdate(wxCommandEvent&) { Recompute(); }

void MyFrame::OnPlayImages(wxCommandEvent&) { Play(&MyCanvas::PlayImages); }

void MyFrame::OnPlayError(wxCommandEvent&) { Play(&MyCanvas::PlayError); }

void MyFrame::Play(void (MyCanvas::*play)()) {
  if (!m_hasResult || m_sizesIncompatible || !m_image1Loaded || !m_image2Loaded || !m_canvas) return;
  SetCursor(*wxHOURGLASS_CURSOR);
  (m_canvas->*play)();
  SetCursor(wxNullCursor);
}
