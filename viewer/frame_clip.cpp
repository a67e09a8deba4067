// MyFrame: clips, shown two consecutive frames at a time, and the steps
// from pair to pair.
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/textdlg.h>

#include "results/result_files.h"
#include "cli/run_options.h"
#include "viewer/app.h"
#include "viewer/canvas.h"
#include "viewer/clip_chart.h"
#include "pipeline/clip_pairs.h"
#include "viewer/decode_worker.h"
#include "viewer/frame.h"

namespace {

// Asks for the frame size of a raw clip, starting from `options`; false
// when cancelled or when the answer is not a positive WxH (with a message).
bool AskRawClipSize(ClipOptions* options) {
  // The size accepted last is offered again; 352x288 stands in until there is one.
  const wxString suggested =
      options->rawWidth > 0 ? wxString::Format("%dx%d", options->rawWidth, options->rawHeight)
                            : wxString("352x288");
  const wxString answer = wxGetTextFromUser(
      wxString("Frame size of the raw 8-bit 4:2:0 clip, as WxH:"), wxString("Open clip"),
      suggested);
  // Cancelling and clearing the field both give an empty string, so both end here without a
  // message.
  if (answer.empty()) return false;
  // The answer is parsed into a separate value, so a bad one such as "352x0" leaves the caller's
  // options as they were.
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
    // Cancelling here opens nothing and keeps the remembered size, which OpenClipOrImage uses
    // later for raw clips without asking.
    if (!AskRawClipSize(&options)) return;
    m_rawClipSize = options;
  }
  OpenClip(path, options);
}

void MyFrame::OnNextPair(wxCommandEvent&) { StepClip(1); }

void MyFrame::OnPreviousPair(wxCommandEvent&) { StepClip(-1); }

bool MyFrame::OpenClipOrImage1(const wxString& path) { return OpenClipOrImage(path, Slot::kImage1); }

// Tries the file as a clip first and as a picture second, both on the decode worker. True means
// that the request was queued, or, when m_waitForRuns is set, that its outcome was shown.
bool MyFrame::OpenClipOrImage(const wxString& path, Slot imageSlot) {
  const std::string bytes(path.fn_str());
  // A raw clip has no header to tell it from anything else but its name.
  if (IsRawYuvPath(bytes)) return OpenClip(path, m_rawClipSize);
  if (!m_canvas) return false;
  const wxString unreadable = UnreadableReason(path);
  if (!unreadable.empty()) {
    ReportFailure("open", path, unreadable);
    return false;
  }
  const unsigned imageSlots = imageSlot == Slot::kImage1 ? kDecodeImage1 : kDecodeImage2;
  const int blockSize = m_blockSizeValue;
  DecodeTask task{"open", path, 0, true};
  // Both images are requested because only the decode tells whether the file is a clip. The values
  // are captured by copy, since the function runs later on another thread.
  return RequestDecode(kDecodeBoth, task, [bytes, blockSize, imageSlots](DecodeOutcome& outcome) {
    auto clip = std::make_shared<ClipPairs>(blockSize);
    // A file that opens but holds a single frame has no pair, so it goes on to the image decoder
    // like one that does not open.
    if (clip->Open(bytes, ClipOptions()).empty() && clip->PairCount() >= 1) {
      outcome.problem = clip->ReadPair(0, outcome.image1, outcome.image2);
      outcome.clip = std::move(clip);
      outcome.pair = 0;
      return;
    }
    // Whatever does not open as two frames or more is left to the image
    // decoder, which says why when it fails too.
    outcome.slots = imageSlots;
    RgbFrame& picture = imageSlots == kDecodeImage1 ? outcome.image1 : outcome.image2;
    outcome.problem = DecodePictureFile(bytes, blockSize, picture);
  });
}

// Unlike OpenClipOrImage, this has no picture to fall back on: a file that does not open, or has
// fewer than two frames, ends as a problem that ShowOutcome reports.
bool MyFrame::OpenClip(const wxString& path, const ClipOptions& options) {
  if (!m_canvas) return false;
  const std::string bytes(path.fn_str());
  const int blockSize = m_blockSizeValue;
  DecodeTask task{"open", path, 0, true};
  return RequestDecode(kDecodeBoth, task, [bytes, blockSize, options](DecodeOutcome& outcome) {
    auto clip = std::make_shared<ClipPairs>(blockSize);
    outcome.problem = clip->Open(bytes, options);
    if (outcome.problem.empty() && clip->PairCount() < 1)
      outcome.problem = "it has " + std::to_string(clip->FrameCount()) +
                        (clip->FrameCount() == 1 ? " frame" : " frames") +
                        ": a clip needs at least two";
    if (!outcome.problem.empty()) return;
    outcome.problem = clip->ReadPair(0, outcome.image1, outcome.image2);
    outcome.clip = std::move(clip);
    outcome.pair = 0;
  });
}

void MyFrame::AdoptPair(DecodeOutcome& outcome) {
  // A step within the clip comes back with the same pointer, so the path, pair count and frame
  // rate are taken over only when another clip arrives.
  if (outcome.clip != m_clip) {
    m_clip = outcome.clip;
    m_clipPath = PathFromBytes(m_clip->Path());
    m_clipPairCount = m_clip->PairCount();
    m_clipFrameRate = m_clip->FrameRate();
  }
  // The chart may still mark the earlier pair here; ShowPair sets m_clipPair and moves the mark
  // through UpdatePairItems.
  UpdateChart();
  ShowPair(outcome.pair, outcome);
}

bool MyFrame::OpeningClip() const {
  for (const auto& task : m_decodeTasks)
    if (task.second.opensClip) return true;
  return false;
}

// Pair k is frames k and k + 1, so k runs from 0 to m_clipPairCount - 1. Nothing is read while
// another clip is being opened, as the number would be meant for the clip about to be replaced.
bool MyFrame::ShowClipPair(int k) {
  if (!m_clip || !m_canvas || k < 0 || k >= m_clipPairCount || OpeningClip()) return false;
  // Read on the decode worker, the only thread that touches the clip once
  // it is open; the block size judges the frames' memory as the runs' will.
  std::shared_ptr<ClipPairs> clip = m_clip;
  const int blockSize = m_blockSizeValue;
  DecodeTask task{"read", ClipFrameLabel(m_clipPath, k), k};
  return RequestDecode(kDecodeBoth, task, [clip, blockSize, k](DecodeOutcome& outcome) {
    clip->SetBlockSize(blockSize);
    outcome.problem = clip->ReadPair(k, outcome.image1, outcome.image2);
    outcome.clip = clip;
    outcome.pair = k;
  });
}

// Steps count from the pair last asked for, not the one on screen. Three quick steps forward from
// pair 4 ask for 5, 6 and 7 even if none is decoded yet. A step past either end is refused by
// ShowClipPair.
bool MyFrame::StepClip(int pairs) {
  return ShowClipPair((m_requestedPair >= 0 ? m_requestedPair : m_clipPair) + pairs);
}

void MyFrame::ShowPair(int k, DecodeOutcome& outcome) {
  const std::string path(m_clipPath.fn_str());
  // A played pair shows with its result: the last one stays until then.
  if (m_playing && m_hasResult) m_canvas->HoldView();
  m_canvas->SetImage1(std::move(outcome.image1), ImageSource{path, k});
  m_canvas->SetImage2(std::move(outcome.image2), ImageSource{path, k + 1},
                      std::move(outcome.blankPrediction), std::move(outcome.blankError));
  m_image1Loaded = true;
  m_image2Loaded = true;
  // Set before UpdatePairItems, which works out the menu items and the chart's mark from it.
  m_clipPair = k;
  ShowImageLine(Slot::kImage1, ClipFrameLabel(m_clipPath, k));
  ShowImageLine(Slot::kImage2, ClipFrameLabel(m_clipPath, k + 1));
  UpdatePairItems();
}

// After this m_clipPair is -1, meaning no pair. The clip must be gone before the two updates,
// which disable the clip's menu items and empty the chart when they find none.
void MyFrame::ForgetClip() {
  if (m_playing) PauseClip();
  m_clip.reset();
  m_clipPair = -1;
  m_clipPairCount = 0;
  m_clipPath.clear();
  UpdatePairItems();
  UpdateChart();
}

void MyFrame::UpdatePairItems() {
  wxMenuBar* menuBar = GetMenuBar();
  const bool clip = m_clip != nullptr;
  // With 10 pairs, numbered 0 to 9, pair 9 has no next one and pair 0 no previous one.
  menuBar->Enable(ID_NEXT_PAIR, clip && m_clipPair + 1 < m_clipPairCount);
  menuBar->Enable(ID_PREVIOUS_PAIR, clip && m_clipPair > 0);
  menuBar->Enable(ID_EXPORT_VIDEO, clip);
  UpdatePlayItems();
  if (ChartShown()) m_chart->SetCurrentPair(m_clipPair);
  const int pairField = 6;
  SetFittedStatusText(PairPositionText(), pairField);
}
