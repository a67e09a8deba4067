#include "viewer/app.h"

#include <cstdio>
#include <vector>

#include <wx/image.h>

#include "viewer/frame.h"

bool MyApp::OnInit() {
  wxInitAllImageHandlers();
  MyFrame* frame = new MyFrame(wxString("Tarvolin 1.2"), wxDefaultPosition, wxSize(800, 600));
  frame->Show(true);
  SetTopWindow(frame);

  // Opened only now, so that the panel size follows the shown frame.
  std::vector<wxString> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(argv[i]);
  OpenCommandLineImages(frame, argc, arguments.data());
  return true;
}

namespace {

void ReportUnopenable(const wxString& path) {
  std::fprintf(stderr, "quenby: cannot open %s\n", static_cast<const char*>(path.utf8_str()));
}

}  // namespace

bool OpenCommandLineImages(MyFrame* frame, int argc, const wxString* argv) {
  if (argc != 1 && argc != 3) {
    std::fprintf(stderr, "usage: quenby [IMAGE1 IMAGE2]\n");
    return false;
  }
  if (argc == 3) {
    if (!frame->OpenImage1(argv[1])) ReportUnopenable(argv[1]);
    if (!frame->OpenImage2(argv[2])) ReportUnopenable(argv[2]);
  }
  return true;
}
