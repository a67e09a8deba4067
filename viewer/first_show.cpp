/*
 * Replaces GTK's never-allocated mark, position -1, -1 and size 1 x 1, with the window's own size
 * at 0, 0; without a handle, or with any other allocation, nothing changes.
 */
#include "viewer/first_show.h"

#include <gtk/gtk.h>
#include <wx/toplevel.h>

void GiveFirstAllocation(wxTopLevelWindow* window) {
  GtkWidget* widget = window->GetHandle();
  if (!widget) return;
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  // GTK's mark of a widget that was never allocated.
  if (allocation.x != -1 || allocation.y != -1 || allocation.width != 1 || allocation.height != 1)
    return;
  const wxSize size = window->GetSize();
  allocation.x = 0;
  allocation.y = 0;
  allocation.width = size.x;
  allocation.height = size.y;
  gtk_widget_set_allocation(widget, &allocation);
}
