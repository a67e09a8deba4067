// MyFrame: File > Export video, one panel over the open clip written as
// quenby-batch --video writes it, through the same job and sink.
#include <atomic>
#include <iostream>
#include <string>
#include <thread>

#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

#include "engine/motion_engine.h"
#include "media/video_writer.h"
#include "pipeline/clip_pairs.h"
#include "pipeline/run_job.h"
#include "results/video_sink.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"

namespace {

// Counts the pairs handed over; the dialog reads it from the window's thread.
class CountingSink : public JobSink {
 public:
  std::string OnPair(std::shared_ptr<PairResult>) override {
    ++pairs;
    return std::string();
  }
  std::atomic<int> pairs{0};
};

// The panel a video shows, asked in a small dialog; -1 when cancelled. A
// drop-down list rather than a list box, whose Enter would end the dialog
// twice (the list's activation and the default button).
int AskVideoPanel(wxWindow* parent) {
  wxDialog dialog(parent, wxID_ANY, wxString("Export video"));
  wxArrayString panels;
  for (const std::string& name : ResultPictureNames()) panels.Add(wxString::FromUTF8(name));
  auto* choice = new wxChoice(&dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, panels);
  choice->SetSelection(static_cast<int>(ResultPicture::kVectors));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(&dialog, wxID_ANY, wxString("The panel the video shows:")), 0,
             wxALL, 10);
  sizer->Add(choice, 0, wxLEFT | wxRIGHT | wxEXPAND, 10);
  sizer->Add(dialog.CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxEXPAND, 10);
  dialog.SetSizerAndFit(sizer);
  choice->SetFocus();
  return dialog.ShowModal() == wxID_OK ? choice->GetSelection() : -1;
}

}  // namespace

bool MyFrame::ExportVideo(const wxString& path, ResultPicture panel) {
  const auto failed = [this](const std::string& reason) {
    std::cerr << "quenby: video not written: " << reason << "\n";
    ShowNote(wxString("video not written: ") + wxString::FromUTF8(reason));
    return false;
  };
  if (!m_clip || !m_canvas) return failed("no clip is open");
  const std::string target(path.fn_str());
  std::string problem = VideoNameProblem(target);
  RunParameters parameters;
  parameters.blockSize = m_blockSizeValue;
  parameters.searchRange = m_searchRangeValue;
  parameters.method = m_canvas->m_method;
  parameters.precision = m_canvas->m_precision;
  parameters.cost = m_canvas->m_cost;
  if (problem.empty()) problem = VideoPanelProblem(panel, parameters);
  if (!problem.empty()) return failed(problem);
  if (m_playing) PauseClip();

  JobInput input;
  input.paths = {m_clip->Path()};
  input.sequence = true;
  input.clip = m_rawClipSize;
  JobRequest request;
  request.parameters = parameters;
  RequestVideoPanel(panel, request);
  CountingSink counted;
  VideoSink video({target, panel}, counted);
  quenby::SearchWatch watch;
  std::atomic<int> total{m_clipPairCount};
  JobControl control;
  control.watch = &watch;
  control.pairProgress = [&total](size_t, size_t pairs) { total = static_cast<int>(pairs); };
  std::atomic<bool> done{false};
  JobOutcome outcome;
  // The job on a thread of its own, so that the dialog answers meanwhile.
  std::thread worker([&] {
    quenby::MotionEngine engine;
    outcome = RunJob(engine, input, request, video, control);
    done = true;
  });
  {
    // Hidden by itself at the end: without wxPD_AUTO_HIDE, an update to
    // the last pair would wait for a click on Close.
    wxProgressDialog progress(wxString("Export video"), wxString("Writing ") + path,
                              std::max(1, total.load()), this,
                              wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_ELAPSED_TIME | wxPD_AUTO_HIDE);
    while (!done) {
      const int pairs = std::min(counted.pairs.load(), std::max(1, total.load()));
      progress.SetRange(std::max(1, total.load()));
      const wxString text = wxString::Format("Writing %s: pair %d of %d", path, pairs,
                                             std::max(1, total.load()));
      if (!progress.Update(pairs, text)) watch.stop = true;
      wxMilliSleep(30);
    }
  }
  worker.join();
  if (outcome.stopped) {
    ShowNote(wxString("video not written: cancelled"));
    return false;
  }
  if (!outcome.problem.empty()) return failed(outcome.problem);
  m_lastExportFolder = wxFileName(path).GetPath();
  ShowNote(wxString::Format("video written to %s (%d frames)", path, video.FramesWritten()));
  return true;
}

void MyFrame::OnExportVideo(wxCommandEvent&) {
  wxFileDialog dialog(this, wxString("Export video"), ExportDialogFolder(), wxString("video.mp4"),
                      wxString("MP4 video (*.mp4)|*.mp4|GIF animation (*.gif)|*.gif|"
                               "Lossless Matroska (*.mkv)|*.mkv"),
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return;
  wxFileName path(dialog.GetPath());
  if (!path.HasExt()) path.SetExt(dialog.GetFilterIndex() == 1   ? "gif"
                                  : dialog.GetFilterIndex() == 2 ? "mkv"
                                                                 : "mp4");
  const int panel = AskVideoPanel(this);
  if (panel < 0) return;
  ExportVideo(path.GetFullPath(), static_cast<ResultPicture>(panel));
}
