// The application object: builds and shows the main frame, then opens the
// images named on the command line, if any.
#ifndef QUENBY_VIEWER_APP_H
#define QUENBY_VIEWER_APP_H

#include <string>
#include <vector>

#include <wx/app.h>

#include "media/media.h"
#include "pipeline/pipeline.h"

class MyFrame;

// The window's title, which is also the application's display name, so
// that the toolkit's own dialogs carry the same name ("... Error").
extern const char kProgramTitle[];

// Exit status of a command line that makes no sense.
enum { kUsageExitStatus = 2 };

class MyApp : public wxApp {
 public:
  bool OnInit() override;
  int OnRun() override;

 private:
  // Set when the command line ends the program before any window: after
  // --help (0) or a usage error (kUsageExitStatus).
  int m_earlyExitStatus = -1;
};

// Keeps argv[1..] byte for byte; main calls it before the toolkit starts.
void RememberCommandLine(int argc, const char* const* argv);
const std::vector<std::string>& RememberedCommandLine();

// A path as the file system spells it (raw bytes, whatever the locale),
// for the toolkit's file functions.
wxString PathFromBytes(const std::string& bytes);

// The usage line, printed after every usage error.
extern const char kUsageLine[];

// What the command line asks for:
// quenby [-b B] [-r R] [--size WxH] [IMAGE1 [IMAGE2] | CLIP].
struct CommandLineRequest {
  std::vector<std::string> imagePaths;  // raw bytes, in order
  // -b, -r, --method and --precision: the combo boxes' values for the first
  // run; --cost: View > Cost's.
  RunParameters parameters;
  // --size: the frame size of a raw .yuv clip.
  ClipOptions clip;
  // When ParseCommandLine returns false: 0 after --help, kUsageExitStatus
  // after a usage error.
  int exitStatus = 0;
};

// Reads the options with quenby-batch's names, ranges and messages. False
// when the program must end without a window: after --help (the options on
// stdout), or after a usage error (three or more paths, an unknown option,
// a value the batch tool refuses or the combo boxes do not offer) with the
// message and the usage line on stderr.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLineRequest* request);

// Presets the parameters, then opens the files through the frame as if
// chosen from the menu: one path is a clip when it holds two frames or
// more, else image 1; two are image 1 and image 2. A file that cannot be
// opened gets its reason on stderr from the frame and leaves its panel
// empty.
void OpenCommandLineImages(MyFrame* frame, const CommandLineRequest& request);

#endif  // QUENBY_VIEWER_APP_H
