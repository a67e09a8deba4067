// MyFrame: opening images, the timed processing cycle, the play commands and
// the export of results.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/timer.h>

#include "pipeline/method_comparison.h"
#include "viewer/canvas.h"
#include "viewer/decode_worker.h"
#include "viewer/frame.h"
#include "viewer/run_worker.h"
#include "results/folder_lock.h"
#include "results/result_files.h"
#include "pipeline/status_text.h"

namespace {

const int kRunField = 1;
const int kImage1Field = 2;
const int kImage2Field = 3;

wxString AskForImage(const char* title, const wxString& folder) {
  return AskForFile(title, folder, ImageFileWildcard());
}

}  // namespace

// An empty string means that the file can be read. It is really opened, because stat can succeed
// on a file whose contents the user may not read. Each errno is passed on straight after the call
// that set it, before another call can change it.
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

namespace {

// Null when the native dialog is not a GTK dialog or has no accept button; the callers then leave
// the label alone or report it as empty.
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
  // The chooser opens on its list of recent files unless told a folder.
  GtkWidget* chooser = static_cast<GtkWidget*>(dialog->GetHandle());
  if (!folder.empty() && chooser && GTK_IS_FILE_CHOOSER(chooser))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.fn_str());
  return dialog;
}

// The last folder exported to comes first, then the one the last file was opened from, then the
// working directory.
wxString MyFrame::ExportDialogFolder() const {
  if (!m_lastExportFolder.empty()) return m_lastExportFolder;
  if (!m_lastFolder.empty()) return m_lastFolder;
  return wxGetCwd();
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
  // Cancelling gives an empty path, which the open commands take as nothing to do.
  return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
}

wxString ReasonForErrno(int error) {
  // ENOTDIR means that a part of the path before the last is not a folder, so the file cannot
  // exist either.
  if (error == ENOENT || error == ENOTDIR) return wxString("no such file");
  if (error == EACCES || error == EPERM) return wxString("permission denied");
  return wxString::FromUTF8(std::strerror(error));
}

wxString ImageFileWildcard() {
  // What the decoder reads, not what the toolkit's own image handlers would.
  wxString patterns;
  // Extensions "png" and "jpg" would give "*.png;*.jpg": only the first goes without a semicolon.
  for (const std::string& extension : ImageFileExtensions())
    patterns += (patterns.empty() ? "*." : ";*.") + wxString::FromUTF8(extension);
  return wxString("All files (*.*)|*.*|Image files (") + patterns + ")|" + patterns;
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

// The failure goes both to stderr and to the toolkit's log. The reason should come without a final
// full stop, as the logged message adds its own.
void MyFrame::ReportFailure(const wxString& what, const wxString& path, const wxString& reason) {
  std::fprintf(stderr, "quenby: cannot %s %s: %s\n", what.utf8_str().data(),
               path.fn_str().data(), reason.utf8_str().data());
  wxLogError("Cannot %s \"%s\": %s.", what, path, reason);
}

// A path that cannot be read is reported here at once and never reaches the worker, so the images
// and any request under way stay as they are. The result means the same as that of RequestDecode.
bool MyFrame::OpenImage(Slot slot, const wxString& path) {
  if (!m_canvas) return false;
  const wxString unreadable = UnreadableReason(path);
  if (!unreadable.empty()) {
    // The decoders never saw the file, so the toolkit has said nothing yet.
    ReportFailure("open", path, unreadable);
    return false;
  }
  const std::string bytes(path.fn_str());
  const int blockSize = m_blockSizeValue;
  const unsigned slots = slot == Slot::kImage1 ? kDecodeImage1 : kDecodeImage2;
  return RequestDecode(slots, DecodeTask{"open", path}, [bytes, blockSize](DecodeOutcome& outcome) {
    RgbFrame& picture = outcome.slots == kDecodeImage1 ? outcome.image1 : outcome.image2;
    outcome.problem = DecodePictureFile(bytes, blockSize, picture);
  });
}

void MyFrame::AdoptImage(Slot slot, RgbFrame& picture, const wxString& path,
                         std::unique_ptr<unsigned char[]> blankPrediction,
                         std::unique_ptr<unsigned char[]> blankError) {
  // The -1 stands where ShowPair gives a frame number: this picture belongs to no clip.
  const ImageSource source{std::string(path.fn_str()), -1};
  if (slot == Slot::kImage1)
    m_canvas->SetImage1(std::move(picture), source);
  else
    m_canvas->SetImage2(std::move(picture), source, std::move(blankPrediction),
                        std::move(blankError));
  // The pair is no longer two frames of the clip.
  ForgetClip();
  if (slot == Slot::kImage1)
    m_image1Loaded = true;
  else
    m_image2Loaded = true;
  m_lastFolder = wxFileName(path).GetPath();
  // FormatImageLine gets the size from the canvas, so the picture has to be set there before this
  // call.
  ShowImageLine(slot, wxFileName(path).GetFullName());
}

// Each image remembers the id of its newest request. After request 7 for both images and 8 for
// image 1, the latest ids are 8 and 7, so both outcomes are still shown, in that order. A second
// request for both would make 7 out of date altogether.
bool MyFrame::RequestDecode(unsigned slots, const DecodeTask& task,
                            std::function<void(DecodeOutcome&)> decode) {
  MakeWorkers();
  const uint64_t id = ++m_decodeId;
  if (slots & kDecodeImage1) m_latestDecode[0] = id;
  if (slots & kDecodeImage2) m_latestDecode[1] = id;
  m_decodeTasks[id] = task;
  m_decodeTasks[id].slots = slots;
  // Steps made before this decode is shown count on from here, in StepClip.
  m_requestedPair = task.pair;
  m_decodePending = true;
  m_decodeWorker->Submit(DecodeRequest{id, slots, std::move(decode)});
  StartProgress();
  // Without m_waitForRuns, true says only that the request is queued; a decode that fails is
  // reported later by ShowDecoded.
  if (!m_waitForRuns) return true;
  m_decodeWorker->WaitUntilIdle();
  return ShowDecoded(id);
}

// Reached from the worker's queued call, from RequestDecode when it waits, and from WaitForRun.
// Outcomes gather in m_decoded over several calls until the worker is idle. The result tells
// whether request `id` was shown, and is false while decodes are pending.
bool MyFrame::ShowDecoded(uint64_t id) {
  if (!m_decodeWorker || !m_canvas) return false;
  for (DecodeOutcome& outcome : m_decodeWorker->TakeOutcomes())
    m_decoded.push_back(std::move(outcome));
  m_decodePending = !m_decodeWorker->Idle();
  // Shown together once the last request is decoded: two files opened one
  // after the other change the pair once, and never show one new image
  // beside the other's old one.
  if (m_decodePending) return false;
  std::vector<DecodeOutcome> outcomes;
  // The list is emptied before anything is shown, so a call that leads back here cannot handle an
  // outcome twice.
  outcomes.swap(m_decoded);
  bool shownId = false;
  bool shownAny = false;
  for (DecodeOutcome& outcome : outcomes) {
    const auto task = m_decodeTasks.find(outcome.id);
    if (task == m_decodeTasks.end()) continue;
    // This is a copy, because the erase below destroys the entry. Ids only rise, so with tasks 3,
    // 4 and 5 held, the outcome of 5 clears 3 and 4 as well.
    const DecodeTask done = task->second;
    // Requests dropped before they were decoded end here too.
    m_decodeTasks.erase(m_decodeTasks.begin(), std::next(task));
    // Shown while it is the latest request for one of its images at least;
    // an earlier one shown first leaves the same pair as the two one after
    // the other would have.
    if (!IsLatestDecode(outcome.id, outcome.slots)) continue;
    const bool shown = ShowOutcome(outcome, done);
    shownAny = shownAny || shown;
    if (outcome.id == id) shownId = shown;
  }
  // Steps go on from the pair shown once no other is on its way.
  if (!m_decodePending) m_requestedPair = -1;
  // One layout and one run serve all the outcomes shown, so opening two files together does not
  // start a run for each.
  if (shownAny) {
    wxSizeEvent sizeEvent;
    OnSize(sizeEvent);
    Recompute();
  }
  // This follows Recompute, so that a run just started is already pending: the note then passes
  // from decoding to running and the timer goes on.
  EndRunProgress();
  return shownId;
}

// A request for both images still counts when only one of them has been asked for again since.
bool MyFrame::IsLatestDecode(uint64_t id, unsigned slots) const {
  return ((slots & kDecodeImage1) && m_latestDecode[0] == id) ||
         ((slots & kDecodeImage2) && m_latestDecode[1] == id);
}

bool MyFrame::ShowOutcome(DecodeOutcome& outcome, const DecodeTask& task) {
  // A failed decode leaves the images on screen untouched, but play stops, as the next step would
  // wait for a result that never comes.
  if (!outcome.problem.empty()) {
    if (m_playing) PauseClip();
    ReportFailure(task.what, task.name, wxString::FromUTF8(outcome.problem));
    return false;
  }
  if (outcome.clip) {
    // Compared before AdoptPair, which makes the two equal. Only a newly opened clip changes the
    // folder: for a step, the task's name is a label such as "clip.y4m #3", not a path.
    if (outcome.clip != m_clip) m_lastFolder = wxFileName(task.name).GetPath();
    AdoptPair(outcome);
  } else if (outcome.slots == kDecodeImage1) {
    AdoptImage(Slot::kImage1, outcome.image1, task.name);
  } else {
    AdoptImage(Slot::kImage2, outcome.image2, task.name, std::move(outcome.blankPrediction),
               std::move(outcome.blankError));
  }
  return true;
}

void MyFrame::MakeWorkers() {
  // The workers and the timer are made together and dropped together by StopRuns, so the run
  // worker alone tells whether they exist.
  if (m_runWorker) return;
  // Called on the workers' threads: only a call queued for the window's.
  m_runWorker = std::make_unique<RunWorker>([this] { CallAfter(&MyFrame::ShowFinishedRun); },
                                            m_jobRunner);
  m_decodeWorker = std::make_unique<DecodeWorker>([this] { CallAfter([this] { ShowDecoded(); }); });
  m_runTimer = std::make_unique<wxTimer>();
  m_runTimer->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ShowRunProgress(); });
}

void MyFrame::ShowImageLine(Slot slot, const wxString& name) {
  const bool first = slot == Slot::kImage1;
  char line[kImageLineSize];
  FormatImageLine(line, name.utf8_str(), first ? m_canvas->m_width1 : m_canvas->m_width2,
                  first ? m_canvas->m_height1 : m_canvas->m_height2);
  SetStatusText(wxString::FromUTF8(line), first ? kImage1Field : kImage2Field);
}

// Two files always go to image 1 and image 2 in the order given, and the second is tried even if
// the first fails. A single file goes to image 2 only when image 1 alone is loaded; a clip
// replaces both.
bool MyFrame::OpenDroppedFiles(const std::vector<wxString>& paths) {
  if (paths.size() == 2) {
    const bool first = OpenImage1(paths[0]);
    const bool second = OpenImage2(paths[1]);
    return first && second;
  }
  if (paths.size() == 1) {
    const bool onlyImage1 = m_image1Loaded && !m_image2Loaded;
    return OpenClipOrImage(paths[0], onlyImage1 ? Slot::kImage2 : Slot::kImage1);
  }
  wxLogError("Drop one image file or clip, or two image files: image 1 and image 2.");
  return false;
}

bool MyFrame::ExportResults(const wxString& folder, bool overwrite) {
  if (!m_canvas) return false;
  // An earlier export is finished and reported first. There is one m_export and one
  // m_exportFolder, and the earlier message would otherwise name the new folder.
  WaitForExport();
  const std::string path(folder.fn_str());
  const std::string problem = m_canvas->ExportProblem(path, overwrite);
  if (!problem.empty()) {
    ReportFailure("export the results to", folder, wxString::FromUTF8(problem));
    return false;
  }
  // Sharing the record keeps it alive and unchanged for the writing thread, even when a new run
  // replaces the results on screen.
  std::shared_ptr<const RunRecord> record = m_canvas->ShownRecord();
  m_exportFolder = folder;
  m_lastExportFolder = folder;
  try {
    // The thread writes only from its copies and leaves all reporting to FinishExport on the
    // window's thread. True from ExportResults therefore means that the writing has started, not
    // that it succeeded.
    m_export = std::async(std::launch::async, [this, path, record, overwrite] {
      std::string written = WriteRunFilesHoldingLock(path, *record, overwrite, "");
      CallAfter([this] { FinishExport(); });
      return written;
    });
  } catch (const std::system_error&) {
    // No thread to spare: the files are written here.
    std::promise<std::string> written;
    // A future that is already filled lets FinishExport report this case like the other.
    written.set_value(WriteRunFilesHoldingLock(path, *record, overwrite, ""));
    m_export = written.get_future();
    return FinishExport();
  }
  ShowNote(wxString("exporting to ") + folder + wxString("..."));
  return true;
}

bool MyFrame::FinishExport() {
  // get() leaves the future invalid, so when WaitForExport has already reported an export, the
  // queued call that follows finds nothing to do. If the thread has not quite returned, get()
  // waits for it.
  if (!m_export.valid()) return true;
  const std::string problem = m_export.get();
  if (problem.empty()) {
    ShowNote(wxString("results written to ") + m_exportFolder);
    return true;
  }
  ReportFailure("export the results to", m_exportFolder, wxString::FromUTF8(problem));
  return false;
}

bool MyFrame::WaitForExport() { return FinishExport(); }

void MyFrame::OnExportResults(wxCommandEvent&) {
  std::unique_ptr<wxDirDialog> dialog = NewExportDialog(this, ExportDialogFolder());
  if (dialog->ShowModal() != wxID_OK) return;
  const wxString folder = dialog->GetPath();
  bool overwrite = false;
  const std::shared_ptr<const RunRecord> shown = m_canvas ? m_canvas->ShownRecord() : nullptr;
  const std::string foreign =
      shown ? ForeignResultsProblem(std::string(folder.fn_str()), shown->parameters) : "";
  if (!foreign.empty()) {
    // Overwriting needs an explicit yes; No is the default button, and closing the box counts as
    // no.
    const int answer = wxMessageBox(wxString::FromUTF8(foreign) +
                                        wxString("\n\nReplace them with the results shown?"),
                                    wxString("Export results"), wxYES_NO | wxNO_DEFAULT, this);
    if (answer != wxYES) return;
    overwrite = true;
  }
  ExportResults(folder, overwrite);
}

// Brings the results in line with the images held. Sizes that differ, or images without pixels,
// cancel the run and leave no result; otherwise a new run starts. With an image still to be
// loaded, only the display is refreshed.
void MyFrame::Recompute() {
  if (m_canvas && m_image1Loaded && m_image2Loaded) {
    const MyCanvas& canvas = *m_canvas;
    if (canvas.m_width1 != canvas.m_width2 || canvas.m_height1 != canvas.m_height2) {
      // The run under way belongs to the earlier pair, and its result must not appear beside this
      // one.
      CancelRun();
      m_hasResult = false;
      SetStatusText(wxString("incompatible sizes"), kRunField);
      m_sizesIncompatible = true;
      // The last pair's prediction and error say nothing of this one.
      m_canvas->ClearResults();
    } else {
      m_sizesIncompatible = false;
      // Two images without pixels have nothing to match, and no result.
      if (canvas.m_width1 <= 0 || canvas.m_height1 <= 0) {
        CancelRun();
        m_hasResult = false;
        SetStatusText(wxString(), kRunField);
      } else {
        StartRun();
      }
    }
  }
  ShowMethodLoss();
  UpdateResultItems();
  GetStatusBar()->Refresh(true);
  Refresh(false);
}

void MyFrame::StartRun() {
  // Until the run is done, no earlier result is shown with this pair or
  // these parameters.
  if (m_hasResult)
    m_canvas->ClearResults();
  else
    m_canvas->ClearSelection();
  m_hasResult = false;
  SetStatusText(wxString(), kRunField);
  MakeWorkers();
  ViewerRunJob job = m_canvas->RunJob(m_blockSizeValue, m_searchRangeValue);
  // Each run has its own id, and ShowFinishedRun takes only the result that carries the newest.
  job.id = ++m_runId;
  if (m_playing && m_clip) {
    // Other parameters start the predictors afresh.
    const auto parameters = std::make_tuple(job.blockSize, job.searchRange, job.method);
    // Played pairs share one carry for as long as block size, search range and method stay the
    // same. A change makes a new object instead of clearing the old one, which an earlier job may
    // still hold.
    if (!m_playCarry || parameters != m_playCarryParameters) {
      m_playCarry = std::make_shared<SearcherCarry>();
      m_playCarryParameters = parameters;
    }
    job.carry = m_playCarry;
    job.pairNumber = m_clipPair;
  }
  // Noted so that ShowFinishedRun can tell whether the canvas was given other pictures in the
  // meantime.
  m_runPairVersion = m_canvas->m_pairVersion;
  // Other parameters: the chart's figures afresh.
  UpdateChart();
  m_runPending = true;
  m_runWorker->Submit(std::move(job));
  StartProgress();
  // The result is shown before returning. The worker's queued call then finds m_runPending false
  // and does nothing.
  if (m_waitForRuns) {
    m_runWorker->WaitUntilIdle();
    ShowFinishedRun();
  }
}

void MyFrame::ShowFinishedRun() {
  if (!m_runWorker || !m_canvas || !m_runPending) return;
  std::unique_ptr<ViewerRunResult> result = m_runWorker->TakeResult();
  // If run 6 was started while 5 was finishing, the result of 5 is dropped here and the wait for 6
  // goes on.
  if (!result || result->id != m_runId) return;
  // Cleared first, because EndRunProgress keeps the timer and cursor going as long as a run is
  // pending.
  m_runPending = false;
  EndRunProgress();
  // Pictures set without a new request: the run is of a pair no longer held.
  if (m_canvas->m_pairVersion != m_runPairVersion) return;
  if (!result->failure.empty()) {
    ShowRunFailure(result->failure);
    return;
  }
  m_canvas->ShowRun(*result);
  char psnrText[kPsnrTextSize];
  FormatPsnrText(psnrText, result->psnr);
  char line[kRunLineSize];
  // The run line takes seconds: 1250 milliseconds are passed as 1.25.
  FormatRunLine(line, result->milliseconds / 1000.0, psnrText);
  SetStatusText(wxString::FromUTF8(line), kRunField);
  m_hasResult = true;
  ++m_runsShown;
  ShowMethodLoss();
  UpdateResultItems();
  GetStatusBar()->Refresh(true);
  Refresh(false);
  // Play moves on only after this pair's result is in place, so a slow run delays the next pair
  // instead of being skipped.
  SchedulePlayStep();
}

void MyFrame::ShowRunFailure(const std::string& reason) {
  if (m_playing) PauseClip();
  // ShowPair may have held the last view for this result, which is not coming.
  m_canvas->ReleaseView();
  std::fprintf(stderr, "quenby: %s\n", reason.c_str());
  SetStatusText(wxString::FromUTF8(reason), kRunField);
  UpdateResultItems();
  GetStatusBar()->Refresh(true);
}

// Called by the timer and directly when work starts or one stage ends. A pending decode goes
// before a pending run, since the run on the pair it brings can only follow it.
void MyFrame::ShowRunProgress() {
  wxString note;
  if (m_decodePending && m_decodeWorker && !m_decodeTasks.empty()) {
    // A large image takes a while to decode: the note names the one that
    // does, or the last asked for while one superseded still decodes or
    // its turn has not come.
    const auto decoding = m_decodeTasks.find(m_decodeWorker->DecodingId());
    const bool current = decoding != m_decodeTasks.end() &&
                         IsLatestDecode(decoding->first, decoding->second.slots);
    const DecodeTask& task = current ? decoding->second : m_decodeTasks.rbegin()->second;
    note = wxString("decoding ") +
           (task.what == "read" ? task.name : wxFileName(task.name).GetFullName()) +
           wxString("...");
  } else if (!m_decodePending) {
    if (!m_runPending || !m_runWorker) return;
    // A negative progress counts as none. The share is cut, not rounded, so 0.257 shows as 25 %.
    const double share = std::max(0.0, m_runWorker->Progress(m_runId));
    note = wxString::Format("running: %d %%", static_cast<int>(share * 100.0));
  }
  // An unchanged note is not written again, which also leaves in place any other message put there
  // since.
  if (note == m_progressNote) return;
  m_progressNote = note;
  ShowNote(note);
}

void MyFrame::StartProgress() {
  SetCursor(wxCursor(wxCURSOR_ARROWWAIT));
  // Shown at once, without waiting for the first tick 100 ms later.
  ShowRunProgress();
  if (m_runTimer && !m_runTimer->IsRunning()) m_runTimer->Start(100);
}

void MyFrame::EndRunProgress() {
  // Decodes and runs share the cursor, timer and note, so whichever ends first only brings the
  // note up to date.
  if (m_decodePending || m_runPending) {
    ShowRunProgress();
    return;
  }
  if (m_runTimer) m_runTimer->Stop();
  SetCursor(wxNullCursor);
  // A note written meanwhile (an export's folder) stays.
  if (!m_progressNote.empty() && GetStatusBar()->GetStatusText(4) == m_progressNote)
    ShowNote(wxString());
  m_progressNote.clear();
}

void MyFrame::CancelRun() {
  if (m_canvas) m_canvas->ReleaseView();
  if (!m_runPending) return;
  // With the id moved on, a result that the worker had already finished no longer matches and is
  // dropped.
  ++m_runId;
  m_runPending = false;
  if (m_runWorker) m_runWorker->Cancel();
  EndRunProgress();
}

// The pending marks are cleared first, so that nothing is shown from here on. The timer goes
// before the workers, because its handler asks them for their progress.
void MyFrame::StopRuns() {
  CancelRun();
  m_decodePending = false;
  m_decodeTasks.clear();
  m_decoded.clear();
  m_runTimer.reset();
  m_runWorker.reset();
  // Waits for a decode in flight, which cannot be stopped part-way.
  m_decodeWorker.reset();
}

// Decodes are waited for first, because showing one can start a run. Waiting in steps of 20 ms and
// handling events in between lets the workers' queued calls arrive and keeps the window
// responding.
void MyFrame::WaitForRun() {
  while (m_decodePending && m_decodeWorker) {
    const bool idle = m_decodeWorker->WaitUntilIdleFor(20);
    wxTheApp->Yield(true);
    wxTheApp->ProcessPendingEvents();
    // The outcome's queued call may still be on its way.
    if (idle && m_decodePending) ShowDecoded();
  }
  while (m_runPending && m_runWorker) {
    const bool idle = m_runWorker->WaitUntilIdleFor(20);
    wxTheApp->Yield(true);
    wxTheApp->ProcessPendingEvents();
    // The finished run's queued call may still be on its way.
    if (idle && m_runPending) {
      ShowFinishedRun();
      // Leaves the loop even if ShowFinishedRun took no result: with the worker idle, there is
      // nothing more to wait for.
      break;
    }
  }
}

void MyFrame::OnUpdate(wxCommandEvent&) { Recompute(); }

void MyFrame::OnPlayImages(wxCommandEvent&) { Play(&MyCanvas::PlayImages); }

void MyFrame::OnPlayError(wxCommandEvent&) { Play(&MyCanvas::PlayError); }

// Both play commands need a finished result for the pair shown, and do nothing without one. The
// hourglass stays until the canvas returns from playing.
void MyFrame::Play(void (MyCanvas::*play)()) {
  if (!m_hasResult || m_sizesIncompatible || !m_image1Loaded || !m_image2Loaded || !m_canvas) return;
  SetCursor(*wxHOURGLASS_CURSOR);
  (m_canvas->*play)();
  SetCursor(wxNullCursor);
}
