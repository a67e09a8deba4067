// Tool bar bitmaps and the application icon, embedded in the executable.
//
// Pictures are found by resource name:
//   "IDB_LOAD1", "IDB_LOAD2"  16 x 16  open folder (the same picture twice)
//   "IDB_MOTION"              16 x 16  rocket
//   "IDB_ERROR"               16 x 17  red cross
//   "IDB_GRID"                16 x 16  3 x 3 grid of light squares on black
//   "IDB_VECTORS"             16 x 16  coloured arrows and a dot
//   "IDI_APPLICATION"         32 x 31  application icon (rocket in the sky)
// Names compare without regard to case.  Bitmaps and icons are separate
// kinds: the icon's name does not load as a bitmap, nor a bitmap's as an icon.
#ifndef QUENBY_RESOURCES_RESOURCES_H
#define QUENBY_RESOURCES_RESOURCES_H

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/string.h>

// The tool bar bitmap called `name`; wxNullBitmap (invalid) for an unknown name.
wxBitmap LoadBitmapResource(const wxString& name);

// The icon called `name`; an invalid icon for an unknown name.
wxIcon LoadIconResource(const wxString& name);

#endif  // QUENBY_RESOURCES_RESOURCES_H
