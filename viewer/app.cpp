#include "viewer/app.h"

#include <cstdio>

#include <wx/image.h>
#include <wx/strconv.h>

#include "viewer/frame.h"

const char kProgramTitle[] = "Tarvolin 1.2";

namespace {

std::vector<std::string>& CommandLine() {
  static std::vector<std::string> arguments;
  return arguments;
}

}  // namespace

void RememberCommandLine(int argc, const char* const* argv) {
  CommandLine().assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

const std::vector<std::string>& RememberedCommandLine() { return CommandLine(); }

wxString PathFromBytes(const std::string& bytes) {
  // The toolkit turns paths back into bytes through this same converter.
  return wxString(bytes.c_str(), *wxConvFileName);
}

bool MyApp::OnInit() {
  wxInitAllImageHandlers();
  SetAppDisplayName(wxString::FromUTF8(kProgramTitle));
  CommandLineRequest request;
  if (!ParseCommandLine(RememberedCommandLine(), &request)) {
    // No window: OnRun returns the usage status straight away.
    m_usageError = true;
    return true;
  }
  MyFrame* frame = new MyFrame(wxString::FromUTF8(kProgramTitle), wxDefaultPosition,
                               wxSize(800, 600));
  frame->Show(true);
  SetTopWindow(frame);

  // Opened only now, so that the panel size follows the shown frame.
  OpenCommandLineImages(frame, request);
  return true;
}

int MyApp::OnRun() { return m_usageError ? kUsageExitStatus : wxApp::OnRun(); }

bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLineRequest* request) {
  if (arguments.size() > 2) {
    std::fprintf(stderr, "usage: quenby [IMAGE1 [IMAGE2]]\n");
    return false;
  }
  request->imagePaths = arguments;
  return true;
}

void OpenCommandLineImages(MyFrame* frame, const CommandLineRequest& request) {
  const std::vector<std::string>& paths = request.imagePaths;
  if (paths.size() >= 1) frame->OpenImage1(PathFromBytes(paths[0]));
  if (paths.size() >= 2) frame->OpenImage2(PathFromBytes(paths[1]));
}
