// The application object: builds and shows the main frame, then opens the
// images named on the command line, if any.
#ifndef QUENBY_VIEWER_APP_H
#define QUENBY_VIEWER_APP_H

#include <string>
#include <vector>

#include <wx/app.h>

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
  bool m_usageError = false;
};

// Keeps argv[1..] byte for byte; main calls it before the toolkit starts.
void RememberCommandLine(int argc, const char* const* argv);
const std::vector<std::string>& RememberedCommandLine();

// A path as the file system spells it (raw bytes, whatever the locale),
// for the toolkit's file functions.
wxString PathFromBytes(const std::string& bytes);

// What the command line asks for: quenby [IMAGE1 [IMAGE2]].
struct CommandLineRequest {
  std::vector<std::string> imagePaths;  // raw bytes, in order
};

// False, after the usage line on stderr, when the arguments make no sense
// (three or more paths).
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLineRequest* request);

// Opens the files through the frame as if chosen from the menu: one path is
// image 1, two are image 1 and image 2. A file that cannot be opened gets
// its reason on stderr from the frame and leaves its panel empty.
void OpenCommandLineImages(MyFrame* frame, const CommandLineRequest& request);

#endif  // QUENBY_VIEWER_APP_H
