/*
 * Hands the dropped paths to the frame and returns its answer.
 */
#include "viewer/drop_target.h"

#include <vector>

#include "viewer/frame.h"

bool ImageDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& paths) {
  return m_frame->OpenDroppedFiles(std::vector<wxString>(paths.begin(), paths.end()));
}
