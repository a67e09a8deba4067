// Files dropped on the canvas go to the frame, as a list of paths.
#ifndef QUENBY_VIEWER_DROP_TARGET_H
#define QUENBY_VIEWER_DROP_TARGET_H

#include <wx/dnd.h>

class MyFrame;

class ImageDropTarget : public wxFileDropTarget {
 public:
  explicit ImageDropTarget(MyFrame* frame) : m_frame(frame) {}
  bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& paths) override;

 private:
  MyFrame* m_frame;
};

#endif  // QUENBY_VIEWER_DROP_TARGET_H
