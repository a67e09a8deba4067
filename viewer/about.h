// The text of the About box.
#ifndef QUENBY_VIEWER_ABOUT_H
#define QUENBY_VIEWER_ABOUT_H

const char* AboutText();

#endif  // QUENBY_VIEWER_ABOUT_H
