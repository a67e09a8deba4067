/*
 * Turns the command line into either an exit status or an open window. RememberCommandLine has to
 * run before OnInit, which parses the kept arguments into a CommandLineRequest. A refused or
 * --help line leaves its status for OnRun to return without an event loop; otherwise the frame is
 * shown and the request's presets and files are applied to it afterwards.
 */
#include "viewer/app.h"

#include <cstdio>

#include <CLI/CLI.hpp>
#include <wx/image.h>
#include <wx/strconv.h>

#include "media/media.h"
#include "cli/run_options.h"
#include "pipeline/memory_rule.h"
#include "viewer/frame.h"
#include "viewer/parameters.h"

const char kProgramTitle[] = "Tarvolin 1.2";
const char kUsageLine[] = "usage: quenby [-b B] [-r R] [--size WxH] [IMAGE1 [IMAGE2] | CLIP]";

namespace {

// A function-local static is built on first use, so the list is ready however early it is filled.
std::vector<std::string>& CommandLine() {
  static std::vector<std::string> arguments;
  return arguments;
}

// Returns false so that ParseCommandLine can return the call itself; an empty problem prints the
// usage line alone.
bool UsageError(const std::string& problem, CommandLineRequest* request) {
  if (!problem.empty()) std::fprintf(stderr, "quenby: %s\n", problem.c_str());
  std::fprintf(stderr, "%s\n", kUsageLine);
  request->exitStatus = kUsageExitStatus;
  return false;
}

// The checks of the values read, in quenby-batch's order and words, then
// what only the viewer cannot show. Empty when all is well.
std::string RequestProblem(const std::string& sizeText, CommandLineRequest* request) {
  // The first problem found wins. The clip size is read first because ClipSizeProblem needs the
  // parsed request->clip.
  std::string problem = ReadClipSize(sizeText, request->clip);
  if (problem.empty()) {
    if (const char* refused = RunParameterProblem(request->parameters)) problem = refused;
  }
  if (problem.empty())
    problem = ClipSizeProblem(!sizeText.empty(), request->clip, request->imagePaths);
  if (problem.empty())
    problem = UnofferedParameterProblem(request->parameters.blockSize,
                                        request->parameters.searchRange);
  return problem;
}

}  // namespace

void RememberCommandLine(int argc, const char* const* argv) {
  // With argc 3 this copies argv[1] and argv[2]; with argc 0 both ends are argv, giving an empty
  // list.
  CommandLine().assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

const std::vector<std::string>& RememberedCommandLine() { return CommandLine(); }

wxString PathFromBytes(const std::string& bytes) {
  // The toolkit turns paths back into bytes through this same converter.
  return wxString(bytes.c_str(), *wxConvFileName);
}

bool MyApp::OnInit() {
  QuietMediaLibraries();
  KeepLargeBuffersMapped();
  wxInitAllImageHandlers();
  SetAppDisplayName(wxString::FromUTF8(kProgramTitle));
  // The deferred call below captures this by value, since the local is gone once OnInit returns.
  CommandLineRequest request;
  if (!ParseCommandLine(RememberedCommandLine(), &request)) {
    // No window: OnRun returns the status straight away.
    m_earlyExitStatus = request.exitStatus;
    // Returning false would make wxWidgets skip OnRun, and the status would be lost.
    return true;
  }
  MyFrame* frame = new MyFrame(wxString::FromUTF8(kProgramTitle), wxDefaultPosition,
                               wxSize(800, 600));
  frame->Show(true);
  SetTopWindow(frame);

  // Opened once the window has been drawn, so that the panel size follows
  // the shown frame and a large image's decoding and run show their progress.
  frame->CallAfter([frame, request] { OpenCommandLineImages(frame, request); });
  return true;
}

// Zero is a real status, left by --help, so only the negative initial value starts the event loop.
int MyApp::OnRun() { return m_earlyExitStatus >= 0 ? m_earlyExitStatus : wxApp::OnRun(); }

bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLineRequest* request) {
  *request = CommandLineRequest();
  std::string sizeText;
  CLI::App app(
      "quenby: block motion estimation between two images, or the consecutive frames of a clip",
      "quenby");
  app.add_option("paths", request->imagePaths, "IMAGE1 [IMAGE2], or one CLIP");
  AddRunParameterOptions(app, request->parameters);
  // The options are quenby-batch's, but the viewer offers only its tool bar's values.
  app.get_option("--block")->description("Block size: " + OfferedBlockSizesText());
  app.get_option("--range")->description("Search range in pixels: " + OfferedSearchRangesText());
  AddClipSizeOption(app, sizeText);
  std::string methodText;
  AddMethodOption(app, methodText);
  std::string precisionText, costText;
  AddPrecisionOptions(app, precisionText, costText);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports --help by throwing too, with the Success code, so the code separates it from
    // real errors.
    if (error.get_exit_code() != static_cast<int>(CLI::ExitCodes::Success))
      return UsageError(error.what(), request);
    std::fputs(app.help().c_str(), stdout);  // --help
    request->exitStatus = 0;
    return false;
  }
  if (request->imagePaths.size() > 2) return UsageError(std::string(), request);
  // These options were taken as plain text; they are converted here, each step running only while
  // no problem has been found.
  std::string problem = ReadSearchMethod(methodText, request->parameters.method);
  if (problem.empty())
    problem = ReadPrecisionAndCost(precisionText, costText, request->parameters);
  if (problem.empty()) problem = RequestProblem(sizeText, request);
  if (!problem.empty()) return UsageError(problem, request);
  return true;
}

void OpenCommandLineImages(MyFrame* frame, const CommandLineRequest& request) {
  // Presets come before any opening, so that a raw clip's frame size and the run parameters are
  // already in place when a file is read.
  frame->m_rawClipSize = request.clip;
  frame->SetParameters(request.parameters.blockSize, request.parameters.searchRange);
  frame->SetMethod(request.parameters.method);
  frame->SetPrecision(request.parameters.precision);
  frame->SetCost(request.parameters.cost);
  const std::vector<std::string>& paths = request.imagePaths;
  // With no paths neither branch runs and the window stays empty.
  if (paths.size() == 1) frame->OpenClipOrImage1(PathFromBytes(paths[0]));
  if (paths.size() == 2) {
    frame->OpenImage1(PathFromBytes(paths[0]));
    frame->OpenImage2(PathFromBytes(paths[1]));
  }
}
