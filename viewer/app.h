// The application object: builds and shows the main frame, then opens the
// two images named on the command line, if any.
#ifndef QUENBY_VIEWER_APP_H
#define QUENBY_VIEWER_APP_H

#include <wx/app.h>

class MyFrame;

class MyApp : public wxApp {
 public:
  bool OnInit() override;
};

// quenby [IMAGE1 IMAGE2]: opens the files through the frame as if chosen
// from the menu. A file that cannot be opened gets one line on stderr.
// Returns false (after a usage line) when the arguments make no sense.
bool OpenCommandLineImages(MyFrame* frame, int argc, const wxString* argv);

#endif  // QUENBY_VIEWER_APP_H
