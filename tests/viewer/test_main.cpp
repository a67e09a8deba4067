// Starts the real application (MyApp, without command-line files) under the
// X server, then runs the tests on the GUI thread.
#include <cstdio>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "viewer/app.h"

namespace {

// A toolkit assertion is a bug in the viewer: fail the running test.
void FailOnAssert(const wxString& file, int line, const wxString& function,
                  const wxString& condition, const wxString& message) {
  ADD_FAILURE() << "wx assertion " << condition.utf8_str() << " (" << message.utf8_str()
                << ") in " << function.utf8_str() << " at " << file.utf8_str() << ":" << line;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Test discovery at build time has no display; it only lists names.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  wxApp::SetInstance(new MyApp);
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  if (!wxEntryStart(wxArgc, wxArgv)) {
    std::fprintf(stderr, "cannot start wxWidgets (no X server?)\n");
    return 1;
  }
  wxSetAssertHandler(FailOnAssert);
  delete wxLog::SetActiveTarget(new wxLogStderr);
  if (!wxTheApp->CallOnInit()) return 1;

  const int result = RUN_ALL_TESTS();

  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
