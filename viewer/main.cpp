// Entry point of the quenby viewer. The arguments are kept as the bytes the
// shell passed, before the toolkit converts them through the locale's
// character set: under LANG=C that conversion mangles UTF-8 file names.
#include "viewer/app.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv) {
  RememberCommandLine(argc, argv);
  // --help and usage errors are answered before the toolkit starts, so that
  // they need no display: on a console, over ssh, and for help2man at build time.
  CommandLineRequest request;
  if (!ParseCommandLine(RememberedCommandLine(), &request)) return request.exitStatus;
  return wxEntry(argc, argv);
}
