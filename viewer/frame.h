// The main window: menu, tool bar, status bar and the canvas; decides when a
// processing run may happen and reports its outcome.
#ifndef QUENBY_VIEWER_FRAME_H
#define QUENBY_VIEWER_FRAME_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <wx/frame.h>

#include "methods/methods.h"
#include "pipeline/field_maps.h"
#include "results/result_files.h"
#include "media/media.h"
#include "viewer/decode_worker.h"
#include "viewer/run_worker.h"

class ClipPairs;
class MyCanvas;
class RunWorker;
class wxTimer;
class wxComboBox;
class wxToolBar;
class wxImage;
class wxScrollBar;
class wxScrollEvent;
class SearcherCarry;
class ClipChart;
class ChartWorker;

// Shared by menu items, tools and combo boxes.
enum {
  ID_EXIT = 1,
  ID_ABOUT = 2,
  ID_OPEN_IMAGE1 = 3,
  ID_OPEN_IMAGE2 = 4,
  ID_UPDATE = 5,
  ID_PLAY_IMAGES = 6,
  ID_PLAY_ERROR = 7,
  ID_GRID = 8,
  ID_BLOCK_SIZE = 9,
  ID_SEARCH_RANGE = 10,
  ID_VECTORS = 11,
  ID_OPEN_CLIP = 12,
  ID_EXPORT = 13,
  ID_NEXT_PAIR = 14,
  ID_PREVIOUS_PAIR = 15,
  ID_KEYBOARD_HELP = 16,
  // View > Vector scale: automatic, then true length times 1, 2, 4 and 8.
  ID_VECTOR_SCALE_AUTO = 17,
  ID_VECTOR_SCALE_LAST = 21,
  // View > Panel: all four, then image 1, image 2, error and prediction.
  ID_PANEL_ALL = 22,
  ID_PANEL_LAST = 26,
  ID_PANEL_TITLES = 27,
  ID_ZOOM_IN = 28,
  ID_ZOOM_OUT = 29,
  ID_ZOOM_ACTUAL = 30,
  ID_ZOOM_FIT = 31,
  // View > Overlay: none, SAD per block, vector length, work per block.
  ID_OVERLAY_NONE = 32,
  ID_OVERLAY_LAST = 35,
  // View > Error gain: 1x, 4x, 16x, absolute.
  ID_ERROR_GAIN_1 = 36,
  ID_ERROR_GAIN_LAST = 39,
  // View > Overlay's last item, after the work per block.
  ID_OVERLAY_MISSES = 40,
  ID_METHOD = 41,
  // View > Error gain's last items, after Absolute: its 4x and 16x.
  ID_ERROR_GAIN_ABSOLUTE_4 = 42,
  ID_ERROR_GAIN_ABSOLUTE_16 = 43,
  ID_PRECISION = 44,
  // View > Arrows along the motion; File > Save view as PNG; Edit > Copy view.
  ID_ARROWS_ALONG_MOTION = 60,
  ID_SAVE_VIEW = 61,
  ID_COPY_VIEW = 62,
  // Playing a clip: play and pause, the pair slider, the first and last
  // pair, the loop, and View > Play speed's four items.
  ID_PLAY_CLIP = 63,
  ID_PAIR_SLIDER = 64,
  ID_FIRST_PAIR = 65,
  ID_LAST_PAIR = 66,
  ID_PLAY_LOOP = 67,
  ID_PLAY_SPEED_FIRST = 68,
  ID_PLAY_SPEED_LAST = 71,
  // View > Chart.
  ID_CHART = 72,
  // View > Cost: what a match costs, SAD, SSD or SATD.
  ID_COST_SAD = 73,
  ID_COST_SSD = 74,
  ID_COST_SATD = 75,
  ID_COST_SURFACE = 76,
  // File > Export video.
  ID_EXPORT_VIDEO = 85,
  // File > Open true motion; View > Overlay's error against the true motion.
  ID_OPEN_TRUE_MOTION = 80,
  ID_OVERLAY_TRUTH = 81,
  ID_TOOLBAR = 500,
};

// Width of the pair slider in the status bar.
constexpr int kPairSliderWidth = 140;

// Width of the status field of the run line: 210 pixels, or what the text
// needs where the theme's font is wider, so that the PSNR is never cut off.
int RunFieldWidth(const wxWindow* statusBar);

// Panel size that keeps the reference image's aspect ratio in a 2 x 2 grid
// filling the client area. Leaves the panel size alone when the reference
// image has no pixels.
void ComputePanelSize(int clientWidth, int clientHeight, int imageWidth, int imageHeight,
                      int* panelWidth, int* panelHeight);

// Why a file could not be opened, from the error number of the attempt:
// "no such file", "permission denied", or the system's own text.
wxString ReasonForErrno(int error);
// Why the file cannot be read at all; empty when the decoders may try it.
wxString UnreadableReason(const wxString& path);

// The file dialogs' filters: "All files" first, then "Image files" with
// every extension the decoder reads (ImageFileExtensions()).
wxString ImageFileWildcard();
// A file to open, asked with the dialog's filter on the second entry of
// wildcard (the first is "All files"); empty when cancelled.
wxString AskForFile(const char* title, const wxString& folder, const wxString& wildcard);
// The accept button's label of a folder dialog: set, and read back.
class wxDirDialog;
void SetAcceptLabel(wxDirDialog& dialog, const char* label);
wxString AcceptLabel(wxDirDialog& dialog);
// The export's folder dialog, its button reading "Export".
std::unique_ptr<wxDirDialog> NewExportDialog(wxWindow* parent, const wxString& folder);
// The clip dialog's filters: "All files" first, then "Clips".
wxString ClipFileWildcard();

// View > Play speed: 0.25x, 0.5x, 1x and as fast as it runs.
class wxMenu;
wxMenu* PlaySpeedMenu();

// Help > Keyboard and mouse: every key and gesture of the window.
std::string KeyboardAndMouseText();

// "clip.y4m #12": how the status bar names frame k of the clip at path.
wxString ClipFrameLabel(const wxString& path, int k);

class MyFrame : public wxFrame {
 public:
  MyFrame(const wxString& title, const wxPoint& position, const wxSize& size);
  ~MyFrame() override;
  bool Show(bool show = true) override;

  // What follows a file choice: readability test, then the decoding on a
  // worker thread ("decoding NAME..." in the note field meanwhile), and once
  // decoded the image line, panel size and a processing cycle. False when
  // the file cannot be opened; then nothing changes, and stderr gets the
  // file and the reason. Decoding, like every request below that reads
  // files or clips, happens on the decode worker: a newer request for the
  // same images supersedes it, and a failure found there is reported when
  // it is done, with nothing changed. Without m_waitForRuns these methods
  // return once the request is made (false only for what fails at once);
  // with it, once the outcome is shown, whatever it was.
  bool OpenImage1(const wxString& path);
  bool OpenImage2(const wxString& path);
  // Files dropped on the window: two are image 1 and image 2 in this order;
  // one clip opens as a clip; one image is image 2 when only image 1 is
  // loaded, else image 1. False for any other count (with a message) or
  // when a file fails to open.
  bool OpenDroppedFiles(const std::vector<wxString>& paths);
  // One path alone, as on the command line: a clip when it holds two
  // frames or more (a raw .yuv file is always one), else image 1.
  bool OpenClipOrImage1(const wxString& path);

  // Opens a clip (raw .yuv needs options' size) and shows its pair 0.
  // False, with a message and nothing changed, when it cannot be read or
  // holds fewer than two frames.
  bool OpenClip(const wxString& path, const ClipOptions& options);
  // Pair k of the open clip, frames k and k + 1, as image 1 and image 2,
  // and a run. False, with nothing changed, without a clip, past either
  // end, or (with a message) when a frame cannot be read.
  bool ShowClipPair(int k);
  // The pair `pairs` steps away from the one last asked for (shown or
  // still decoding): 1 is Page Down, -1 Page Up.
  bool StepClip(int pairs);

  // The block size and search range, as the combo boxes and the runs use
  // them: refused, with a message and nothing changed, when the combo boxes
  // do not offer a value or when the images held now would not fit in
  // memory with that block size. Otherwise the combo boxes show them and a
  // run follows when both images are loaded.
  bool SetParameters(int blockSize, int searchRange);
  // The search method of the runs, the combo box following, and a run
  // when both images are loaded.
  void SetMethod(SearchMethod method);
  // Full, half or quarter pixel for the next runs, and a run with it.
  void SetPrecision(quenby::Precision precision);
  // What a match costs in the next full-frame runs; reruns the frame.
  void SetCost(quenby::Cost cost);
  // A Middlebury .flo file as the true motion of the pair shown, which the
  // overlay "error against the true motion" and the hover text compare the
  // field with. False, with the reason reported and nothing changed (a true
  // motion already open stays), without image 2, for a file that cannot be
  // read or is damaged, and for a flow of another size than image 2's.
  bool OpenTrueMotion(const wxString& path);
  // The overlay's item of the error against the true motion, enabled while
  // the pair has one.
  void UpdateTruthItems();
  // A heuristic's loss against the exact search in the status bar's loss
  // field, which has no width while there is none to show.
  void ShowMethodLoss();

  // Writes the results of the pair and parameters shown into folder, as
  // quenby-batch --out does. False, with a message and no file written,
  // when that cannot be done.
  // Starts writing the shown result's files into folder on a thread of its
  // own; false, with the reason reported, when it cannot start (no result,
  // a folder that cannot be written, or results of other parameters there
  // without `overwrite`). The status bar says when the files are written.
  bool ExportResults(const wxString& folder, bool overwrite = false);
  // Waits for the export in progress; true when it wrote every file (and
  // when none was in progress).
  bool WaitForExport();
  // Where the export dialog starts: the folder exported to last, else the
  // folder of the images, else the working folder.
  wxString ExportDialogFolder() const;
  // A full-frame run of the pair shown, on a worker thread: the window
  // keeps answering, the status bar's last field shows its progress, and
  // its result and run line replace the cleared ones when it is done. A
  // new request (another pair, other parameters) supersedes a run not yet
  // shown, so only the last request's result is ever shown.
  void Recompute();
  // A run requested and not yet shown.
  bool RunPending() const { return m_runPending; }
  // A file or clip pair asked for and not yet decoded and shown (or refused).
  bool DecodePending() const { return m_decodePending; }
  // Lets the window handle its events until no decoding and no run is
  // pending.
  void WaitForRun();
  // A short note in the status bar's last field, which takes the width it
  // needs and none when the note is empty.
  void ShowNote(const wxString& note);
  // The items that need a run's result, enabled when there is one.
  void UpdateResultItems();
  void BuildToolBar();
  // The vector overlay on or off, the tool and the menu item following.
  void ToggleVectors();
  // The map over image 2 and the prediction, the menu following; a map of
  // the work reruns the pair when the last run did not count it.
  void SetOverlay(FieldMap overlay);
  // The error panel's gain (1, 4, 16, or 0 for absolute), the menu following.
  void SetErrorGain(int gain);
  // The panels shown (-1: all four, else one, as MyCanvas::ShowPanel),
  // the menu's radio item following.
  void ShowPanel(int panel);
  // What a key without modifiers does to the view (zoom, panels); false
  // for a key that is not one of them.
  bool HandleViewKey(int key);
  // The vectors' length scale (0: automatic), the menu's radio item following.
  void SetVectorScale(double scale);
  // The selected block's cost surface in place of the error panel, or the
  // error panel again; the menu's check item following.
  void ShowCostSurface(bool shown);

  // Arrows from each block to its match (false) or along the motion, the
  // menu's check item following.
  void SetArrowsAlongMotion(bool along);
  // What the canvas shows now, as it shows it: Draw into a picture of the
  // canvas's size.
  wxImage ViewImage() const;
  // The view written as a PNG file at path (atomically: under a hidden
  // name, then renamed); false, with the reason reported and no file
  // left, when it cannot be written.
  bool SaveView(const wxString& path);
  // The view on the clipboard as a picture; false, with a message, when
  // the clipboard cannot be opened.
  bool CopyView();

  // Plays the open clip from the pair shown (from the first when the last
  // is shown): each pair is searched and shown, then the next follows at
  // the pace (PlayInterval) or as soon as it is shown when the search is
  // slower; never more than one pair is on its way. Heuristics carry their
  // predictors from pair to pair meanwhile. False without a clip.
  bool PlayClip();
  void PauseClip();
  bool IsPlaying() const { return m_playing; }
  // 0.25, 0.5 or 1 times the clip's frame rate, or 0: as fast as it runs.
  void SetPlaySpeed(double speed);
  double PlaySpeed() const { return m_playSpeed; }
  // From the last pair on to the first, rather than stop there.
  void SetPlayLoop(bool loop);
  // Seconds the pace leaves from one pair's request to the next's; 0 as
  // fast as it runs. A clip that declares no frame rate plays at 25.
  double PlayInterval() const;
  // What the play timer calls: the next pair asked for, when playing and
  // the pair shown is done; false otherwise (and at the end without the
  // loop, where the play stops).
  bool PlayStep();
  // "pair k of N", counted from 1, of the clip's pair shown; empty without a clip.
  wxString PairPositionText() const;

  // The chart over the clip below the panels, on or off (off at start),
  // the menu's check item following. While it is on and a clip is open,
  // the figures of every pair are found in the background (ChartWorker)
  // for the clip and parameters shown, and found afresh when they change.
  void ShowChart(bool shown);
  bool ChartShown() const;
  // The chart's figures found so far taken in, with the progress note.
  void TakeChartPoints();

  // A video of one panel over the open clip with the parameters shown, as
  // quenby-batch --video writes it: the clip's job runs on a thread of its
  // own under a progress dialog whose Cancel stops it. True when the video
  // is written; otherwise the status bar says why, and no file is left (an
  // earlier one of that name stays).
  bool ExportVideo(const wxString& path, ResultPicture panel);

  void OnExit(wxCommandEvent& event);
  void OnExportVideo(wxCommandEvent& event);
  void OnChart(wxCommandEvent& event);
  void OnPlayClip(wxCommandEvent& event);
  void OnPairSlider(wxScrollEvent& event);
  void OnFirstOrLastPair(wxCommandEvent& event);
  void OnPlayLoop(wxCommandEvent& event);
  void OnPlaySpeed(wxCommandEvent& event);
  void OnArrowsAlongMotion(wxCommandEvent& event);
  void OnSaveView(wxCommandEvent& event);
  void OnCopyView(wxCommandEvent& event);
  void OnAbout(wxCommandEvent& event);
  void OnKeyboardHelp(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnOpenClip(wxCommandEvent& event);
  void OnExportResults(wxCommandEvent& event);
  void OnNextPair(wxCommandEvent& event);
  void OnPreviousPair(wxCommandEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnOpenImage1(wxCommandEvent& event);
  void OnOpenImage2(wxCommandEvent& event);
  void OnUpdate(wxCommandEvent& event);
  void OnPlayImages(wxCommandEvent& event);
  void OnPlayError(wxCommandEvent& event);
  void OnGrid(wxCommandEvent& event);
  void OnVectors(wxCommandEvent& event);
  void OnVectorScale(wxCommandEvent& event);
  void OnPanel(wxCommandEvent& event);
  void OnPanelTitles(wxCommandEvent& event);
  void OnZoom(wxCommandEvent& event);
  void OnOverlay(wxCommandEvent& event);
  void OnErrorGain(wxCommandEvent& event);
  void OnBlockSize(wxCommandEvent& event);
  void OnSearchRange(wxCommandEvent& event);
  void OnMethod(wxCommandEvent& event);
  void OnPrecision(wxCommandEvent& event);
  void OnCost(wxCommandEvent& event);
  void OnCostSurface(wxCommandEvent& event);
  void OnOpenTrueMotion(wxCommandEvent& event);

  // Read by tests; the handlers above are the only writers.
  MyCanvas* m_canvas = nullptr;
  wxToolBar* m_toolBar = nullptr;
  bool m_image1Loaded = false;
  bool m_image2Loaded = false;
  bool m_sizesIncompatible = false;
  wxComboBox* m_blockSizeCombo = nullptr;
  wxComboBox* m_searchRangeCombo = nullptr;
  int m_blockSizeValue = 8;
  int m_searchRangeValue = 8;
  wxComboBox* m_methodCombo = nullptr;
  wxComboBox* m_precisionCombo = nullptr;
  // The pair slider in the status bar's last field, shown while a clip is
  // open: a scroll bar, which fits the field's height, its thumb the pair.
  wxScrollBar* m_pairSlider = nullptr;
  // The chart below the panels, hidden until View > Chart, and its worker.
  ClipChart* m_chart = nullptr;
  std::unique_ptr<ChartWorker> m_chartWorker;
  // The last processing cycle left a prediction on screen.
  bool m_hasResult = false;
  // Where the file dialogs open: the folder of the last file opened.
  wxString m_lastFolder;
  // The export writing meanwhile, and the folder it writes into.
  std::future<std::string> m_export;
  wxString m_exportFolder;
  wxString m_lastExportFolder;
  bool FinishExport();
  // The clip whose pair m_clipPair is shown; none once an image file
  // replaces one of its frames. Once a clip is open only the decode worker
  // reads frames from it; the window's thread keeps its own copy of what it
  // needs (m_clipPath, m_clipPairCount).
  std::shared_ptr<ClipPairs> m_clip;
  int m_clipPair = -1;
  // The frame size of raw .yuv clips: from --size or the last one asked for.
  ClipOptions m_rawClipSize;
  // Recompute and the requests that decode return only once their result
  // is shown (tests of results).
  bool m_waitForRuns = false;
  // Runs whose result was shown.
  int m_runsShown = 0;
  // What runs a job on the run worker's thread; tests replace it before the
  // first run to make runs fail.
  RunWorker::JobRunner m_jobRunner = RunViewerJob;

 private:
  enum class Slot { kImage1, kImage2 };
  bool OpenImage(Slot slot, const wxString& path);
  // Closes the clip, if any, and greys the pair items.
  void ForgetClip();
  // The status field of one image: its name and size.
  void ShowImageLine(Slot slot, const wxString& name);
  // Standard error and the toolkit's error box name what failed on which
  // file and why: "quenby: cannot open PATH: REASON".
  void ReportFailure(const wxString& what, const wxString& path, const wxString& reason);
  // Opens path as a clip when it is one (see OpenClipOrImage1), else as
  // image `imageSlot`.
  bool OpenClipOrImage(const wxString& path, Slot imageSlot);
  // Makes the outcome's clip the open clip, if it is not, and shows the
  // outcome's pair; no run yet.
  void AdoptPair(DecodeOutcome& outcome);
  // The outcome's picture as image `slot`, named after path; no run yet.
  void AdoptImage(Slot slot, RgbFrame& picture, const wxString& path,
                  std::unique_ptr<unsigned char[]> blankPrediction = nullptr,
                  std::unique_ptr<unsigned char[]> blankError = nullptr);

  // The decode worker's side of the requests that read files and clips.
  // What the window says of a request while it decodes and if it fails.
  struct DecodeTask {
    wxString what;  // "open" or "read"
    wxString name;  // the path, or the clip frame's label
    int pair = -1;  // the pair asked for, for a clip's pair
    bool opensClip = false;  // may open a clip other than m_clip
    unsigned slots = 0;      // the images it replaces
  };
  // Still the latest request for one of its images at least.
  bool IsLatestDecode(uint64_t id, unsigned slots) const;
  // Queues `decode` on the worker as the latest request for `slots`; with
  // m_waitForRuns, shows its outcome before returning whether it succeeded.
  bool RequestDecode(unsigned slots, const DecodeTask& task,
                     std::function<void(DecodeOutcome&)> decode);
  // Shows the outcomes that still belong to the latest requests, in order,
  // then runs the pair once; true when the one of request `id` was shown.
  bool ShowDecoded(uint64_t id = 0);
  // Shows one outcome, or reports why it failed; true when shown.
  bool ShowOutcome(DecodeOutcome& outcome, const DecodeTask& task);
  void MakeWorkers();
  std::unique_ptr<DecodeWorker> m_decodeWorker;
  uint64_t m_decodeId = 0;
  // The latest request replacing image 1 and image 2.
  uint64_t m_latestDecode[2] = {0, 0};
  std::map<uint64_t, DecodeTask> m_decodeTasks;
  // Outcomes kept until the worker has decoded every request.
  std::vector<DecodeOutcome> m_decoded;
  bool m_decodePending = false;
  // The pair of the latest clip request not yet shown, or -1.
  int m_requestedPair = -1;
  // A clip being opened, whose pair 0 is not yet shown or refused.
  bool OpeningClip() const;
  wxString m_clipPath;
  int m_clipPairCount = 0;
  void ShowPair(int k, DecodeOutcome& outcome);
  // The pair items enabled where there is a pair to step to.
  void UpdatePairItems();
  void Play(void (MyCanvas::*play)());
  void BuildMenuBar();
  // The notes' and the loss's fields as wide as their texts, or none.
  // Widths for the fields' texts, with `text` standing for field `field`'s.
  void FitStatusWidths(int field = -1, const wxString& text = wxString());
  void SetFittedStatusText(const wxString& text, int field);

  // The worker thread's side of Recompute.
  void StartRun();
  void ShowFinishedRun();
  // The note field's "decoding NAME..." while a decode is pending, else a
  // run's progress.
  void ShowRunProgress();
  void ReturnFocusToCanvas();
  // A run that could not take place: its reason in the status bar.
  void ShowRunFailure(const std::string& reason);
  // The busy cursor and the note, kept up to date until nothing is pending.
  void StartProgress();
  // No run pending: the one in flight stopped, its result never shown.
  void CancelRun();
  // The cursor and the note back, once neither a decode nor a run is pending.
  void EndRunProgress();
  // Stops both worker threads for good (the window closes).
  void StopRuns();
  // Playing: the pace, the loop, when the pair shown was asked for, and
  // the predictors a heuristic carries from pair to pair (made afresh for
  // other parameters).
  void SchedulePlayStep();
  // The pair slider at the right of the status bar's last field.
  void PlacePairSlider();
  // Starts, restarts or stops the chart's figures for what is shown now.
  void UpdateChart();
  // The chart's height in a client area of that height; 0 while hidden.
  int ChartHeight(int clientHeight) const;
  void UpdatePlayItems();
  bool m_playing = false;
  double m_playSpeed = 1.0;
  bool m_playLoop = false;
  double m_clipFrameRate = 0.0;
  std::unique_ptr<wxTimer> m_playTimer;
  std::chrono::steady_clock::time_point m_playStepAt;
  std::shared_ptr<SearcherCarry> m_playCarry;
  std::tuple<int, int, SearchMethod> m_playCarryParameters;
  std::unique_ptr<RunWorker> m_runWorker;
  std::unique_ptr<wxTimer> m_runTimer;
  uint64_t m_runId = 0;
  int m_runPairVersion = 0;
  bool m_runPending = false;
  wxString m_progressNote;

  wxDECLARE_EVENT_TABLE();
};

#endif  // QUENBY_VIEWER_FRAME_H
