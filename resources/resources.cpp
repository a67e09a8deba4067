#include "resources/resources.h"

// XPM pictures, one per file; each defines a `static const char* const` array.
#include "resources/app_icon.xpm"
#include "resources/cross.xpm"
#include "resources/grid.xpm"
#include "resources/open_folder.xpm"
#include "resources/rocket.xpm"
#include "resources/vectors.xpm"

namespace {

enum class Kind { Bitmap, Icon };

struct Resource {
    const char* name;
    Kind kind;
    const char* const* xpm;
};

// Both "open image" tools show the same folder: one picture, two names.
const Resource kResources[] = {
    {"IDB_LOAD1", Kind::Bitmap, open_folder_xpm},
    {"IDB_LOAD2", Kind::Bitmap, open_folder_xpm},
    {"IDB_MOTION", Kind::Bitmap, rocket_xpm},
    {"IDB_ERROR", Kind::Bitmap, cross_xpm},
    {"IDB_GRID", Kind::Bitmap, grid_xpm},
    {"IDB_VECTORS", Kind::Bitmap, vectors_xpm},
    {"IDI_APPLICATION", Kind::Icon, app_icon_xpm},
};

// Names compare without regard to case, as named resources of a Windows
// executable do.
const char* const* Find(const wxString& name, Kind kind) {
    for (const Resource& r : kResources) {
        if (r.kind == kind && name.IsSameAs(r.name, false)) return r.xpm;
    }
    return nullptr;
}

}  // namespace

wxBitmap LoadBitmapResource(const wxString& name) {
    const char* const* xpm = Find(name, Kind::Bitmap);
    return xpm ? wxBitmap(xpm) : wxNullBitmap;
}

wxIcon LoadIconResource(const wxString& name) {
    const char* const* xpm = Find(name, Kind::Icon);
    return xpm ? wxIcon(xpm) : wxIcon();
}
