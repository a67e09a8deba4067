// Works around a start-up fault of wxGTK 3.2 under a window manager.
#ifndef QUENBY_VIEWER_FIRST_SHOW_H
#define QUENBY_VIEWER_FIRST_SHOW_H

class wxTopLevelWindow;

// For its first show the toolkit realizes the window with a 2 x 1 pixel
// allocation and waits for the window manager's frame extents; GTK then lays
// the tool bar out in those 2 pixels ("Gtk-CRITICAL ...
// gtk_distribute_natural_allocation", "Negative content width"). Given the
// window's own size as its first allocation, every child gets room; the
// window manager's reply sets the final size exactly as before. Does nothing
// for a window that has been allocated already.
void GiveFirstAllocation(wxTopLevelWindow* window);

#endif  // QUENBY_VIEWER_FIRST_SHOW_H
