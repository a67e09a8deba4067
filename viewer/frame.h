// The main window: menu, tool bar, status bar and the canvas; decides when a
// processing run may happen and reports its outcome.
#ifndef QUENBY_VIEWER_FRAME_H
#define QUENBY_VIEWER_FRAME_H

#include <vector>

#include <wx/frame.h>

class MyCanvas;
class wxComboBox;
class wxToolBar;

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
  ID_TOOLBAR = 500,
};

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

// The file dialogs' filters: "All files" first, then "Image files" with
// every extension the toolkit's image handlers read.
wxString ImageFileWildcard();

class MyFrame : public wxFrame {
 public:
  MyFrame(const wxString& title, const wxPoint& position, const wxSize& size);
  bool Show(bool show = true) override;

  // What follows a file choice: readability test, load, image line, panel
  // size and a processing cycle. False when the file cannot be opened; then
  // nothing changes, and stderr gets the file and the reason.
  bool OpenImage1(const wxString& path);
  bool OpenImage2(const wxString& path);
  // Files dropped on the window: two are image 1 and image 2 in this order;
  // one is image 2 when only image 1 is loaded, else image 1. False for
  // any other count (with a message) or when a file fails to open.
  bool OpenDroppedFiles(const std::vector<wxString>& paths);
  void Recompute();
  void BuildToolBar();
  // The vector overlay on or off, the tool and the menu item following.
  void ToggleVectors();

  void OnExit(wxCommandEvent& event);
  void OnAbout(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnOpenImage1(wxCommandEvent& event);
  void OnOpenImage2(wxCommandEvent& event);
  void OnUpdate(wxCommandEvent& event);
  void OnPlayImages(wxCommandEvent& event);
  void OnPlayError(wxCommandEvent& event);
  void OnGrid(wxCommandEvent& event);
  void OnVectors(wxCommandEvent& event);
  void OnBlockSize(wxCommandEvent& event);
  void OnSearchRange(wxCommandEvent& event);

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
  // Where the file dialogs open: the folder of the last file opened.
  wxString m_lastFolder;

 private:
  enum class Slot { kImage1, kImage2 };
  bool OpenImage(Slot slot, const wxString& path);
  void Play(void (MyCanvas::*play)());

  wxDECLARE_EVENT_TABLE();
};

#endif  // QUENBY_VIEWER_FRAME_H
