// Entry point of the quenby viewer. The arguments are kept as the bytes the
// shell passed, before the toolkit converts them through the locale's
// character set: under LANG=C that conversion mangles UTF-8 file names.
#include "viewer/app.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv) {
  RememberCommandLine(argc, argv);
  return wxEntry(argc, argv);
}
