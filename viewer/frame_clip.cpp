// MyFrame: clips, shown two consecutive frames at a time, and the steps
// from pair to pair.
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/textdlg.h>

#include "pipeline/export.h"
#include "pipeline/run_options.h"
#include "viewer/app.h"
#include "viewer/canvas.h"
#include "pipeline/clip_pairs.h"
#include "viewer/frame.h"

namespace {

// Asks for the frame size of a raw clip, starting from `options`; false
// when cancelled or when the answer is not a positive WxH (with a message).
bool AskRawClipSize(ClipOptions* options) {
  const wxString suggested =
      options->rawWidth > 0 ? wxString::Format("%dx%d", options->rawWidth, options->rawHeight)
                            : wxString("352x288");
  const wxString answer = wxGetTextFromUser(
      wxString("Frame size of the raw 8-bit 4:2:0 clip, as WxH:"), wxString("Open clip"),
      suggested);
  if (answer.empty()) return false;
  ClipOptions asked;
  if (!ParseIntegerPair(std::string(answer.utf8_str()), 'x', asked.rawWidth, asked.rawHeight) ||
      asked.rawWidth <= 0 || asked.rawHeight <= 0) {
    wxLogError("The frame size \"%s\" is not two positive numbers WxH, such as 352x288.", answer);
    return false;
  }
  *options = asked;
  return true;
}

}  // namespace

wxString ClipFileWildcard() {
  const wxString patterns("*.y4m;*.yuv;*.mp4;*.mkv;*.avi;*.mov;*.webm");
  return wxString("All files (*.*)|*.*|Clips (") + patterns + ")|" + patterns;
}

wxString ClipFrameLabel(const wxString& path, int k) {
  return wxFileName(path).GetFullName() + wxString::Format(" #%d", k);
}

void MyFrame::OnOpenClip(wxCommandEvent&) {
  const wxString path = AskForFile("Open clip", m_lastFolder, ClipFileWildcard());
  if (path.empty()) return;
  ClipOptions options = m_rawClipSize;
  if (IsRawYuvPath(std::string(path.fn_str()))) {
    if (!AskRawClipSize(&options)) return;
    m_rawClipSize = options;
  }
  OpenClip(path, options);
}

void MyFrame::OnNextPair(wxCommandEvent&) { StepClip(1); }

void MyFrame::OnPreviousPair(wxCommandEvent&) { StepClip(-1); }

bool MyFrame::OpenClipOrImage1(const wxString& path) {
  const ClipOpening clip = OpenIfClip(path);
  if (clip != ClipOpening::kNotAClip) return clip == ClipOpening::kOpened;
  return OpenImage1(path);
}

MyFrame::ClipOpening MyFrame::OpenIfClip(const wxString& path) {
  const std::string bytes(path.fn_str());
  // A raw clip has no header to tell it from anything else but its name.
  if (IsRawYuvPath(bytes))
    return OpenClip(path, m_rawClipSize) ? ClipOpening::kOpened : ClipOpening::kFailed;
  // Whatever does not open as two frames or more is left to the image
  // decoder, which says why when it fails too.
  auto clip = std::make_unique<ClipPairs>(m_blockSizeValue);
  if (!clip->Open(bytes, ClipOptions()).empty() || clip->PairCount() < 1)
    return ClipOpening::kNotAClip;
  return AdoptClip(std::move(clip), path) ? ClipOpening::kOpened : ClipOpening::kFailed;
}

bool MyFrame::OpenClip(const wxString& path, const ClipOptions& options) {
  if (!m_canvas) return false;
  auto clip = std::make_unique<ClipPairs>(m_blockSizeValue);
  std::string problem = clip->Open(std::string(path.fn_str()), options);
  if (problem.empty() && clip->PairCount() < 1)
    problem = "it has " + std::to_string(clip->FrameCount()) +
              (clip->FrameCount() == 1 ? " frame" : " frames") + ": a clip needs at least two";
  if (!problem.empty()) {
    ReportFailure("open", path, wxString::FromUTF8(problem));
    return false;
  }
  return AdoptClip(std::move(clip), path);
}

bool MyFrame::AdoptClip(std::unique_ptr<ClipPairs> clip, const wxString& path) {
  RgbFrame first, second;
  const std::string problem = clip->ReadPair(0, first, second);
  if (!problem.empty()) {
    ReportFailure("open", path, wxString::FromUTF8(problem));
    return false;
  }
  m_clip = std::move(clip);
  m_lastFolder = wxFileName(path).GetPath();
  ShowPair(0, first, second);
  return true;
}

bool MyFrame::ShowClipPair(int k) {
  if (!m_clip || !m_canvas || k < 0 || k >= m_clip->PairCount()) return false;
  RgbFrame first, second;
  const std::string problem = m_clip->ReadPair(k, first, second);
  if (!problem.empty()) {
    ReportFailure("read", ClipFrameLabel(PathFromBytes(m_clip->Path()), k),
                  wxString::FromUTF8(problem));
    return false;
  }
  ShowPair(k, first, second);
  return true;
}

bool MyFrame::StepClip(int pairs) { return ShowClipPair(m_clipPair + pairs); }

void MyFrame::ShowPair(int k, const RgbFrame& first, const RgbFrame& second) {
  const std::string& path = m_clip->Path();
  m_canvas->SetImage1(first, ImageSource{path, k});
  m_canvas->SetImage2(second, ImageSource{path, k + 1});
  m_image1Loaded = true;
  m_image2Loaded = true;
  m_clipPair = k;
  ShowImageLine(Slot::kImage1, ClipFrameLabel(PathFromBytes(path), k));
  ShowImageLine(Slot::kImage2, ClipFrameLabel(PathFromBytes(path), k + 1));
  UpdatePairItems();

  wxSizeEvent sizeEvent;
  OnSize(sizeEvent);
  Recompute();
}

void MyFrame::ForgetClip() {
  m_clip.reset();
  m_clipPair = -1;
  UpdatePairItems();
}

void MyFrame::UpdatePairItems() {
  wxMenuBar* menuBar = GetMenuBar();
  const bool clip = m_clip != nullptr;
  menuBar->Enable(ID_NEXT_PAIR, clip && m_clipPair + 1 < m_clip->PairCount());
  menuBar->Enable(ID_PREVIOUS_PAIR, clip && m_clipPair > 0);
}
