// Entry point of the quenby viewer: the toolkit creates MyApp and runs it.
#include "viewer/app.h"

wxIMPLEMENT_APP(MyApp);
