// MyFrame: File > Open true motion, a Middlebury .flo file of the pair
// shown, and the overlay item that needs one.
#include <string>
#include <utility>

#include <wx/filename.h>
#include <wx/menu.h>

#include "pipeline/true_motion.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"

namespace {

wxString FlowFileWildcard() {
  return wxString("All files (*.*)|*.*|Middlebury flow (*.flo)|*.flo");
}

}  // namespace

void MyFrame::OnOpenTrueMotion(wxCommandEvent&) {
  const wxString path = AskForFile("Open true motion", m_lastFolder, FlowFileWildcard());
  if (!path.empty()) OpenTrueMotion(path);
}

bool MyFrame::OpenTrueMotion(const wxString& path) {
  if (!m_canvas) return false;
  const std::string file(path.fn_str());
  std::string problem;
  TrueFlow flow;
  // The flow gives the motion of every pixel of the pair: without image 2
  // there is no size to hold it to.
  if (!m_image2Loaded || m_canvas->m_width2 <= 0)
    problem = "there is no pair for it to describe: open image 1 and image 2 first";
  if (problem.empty()) problem = ReadFlowFile(file, flow);
  if (problem.empty())
    problem = FlowSizeProblem(file, flow, m_canvas->m_width2, m_canvas->m_height2);
  if (!problem.empty()) {
    ReportFailure("open the true motion", path, wxString::FromUTF8(problem));
    return false;
  }
  m_canvas->SetTrueMotion(std::move(flow), file);
  m_lastFolder = wxFileName(path).GetPath();
  ShowNote("true motion: " + wxFileName(path).GetFullName());
  UpdateTruthItems();
  return true;
}

void MyFrame::UpdateTruthItems() {
  if (wxMenuBar* menuBar = GetMenuBar())
    menuBar->Enable(ID_OVERLAY_TRUTH, m_canvas && m_canvas->HasTrueMotion());
}
