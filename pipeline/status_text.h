// The status bar texts, formatted with bounded writes into fixed buffers.
#ifndef QUENBY_PIPELINE_STATUS_TEXT_H
#define QUENBY_PIPELINE_STATUS_TEXT_H

#include <cstddef>

enum {
  kPsnrTextSize = 32,
  kRunLineSize = 64,
  kImageLineSize = 128,
};

// "%.2f" of the PSNR, or "infinite" for the value -1 (no prediction error).
void FormatPsnrText(char (&text)[kPsnrTextSize], float psnr);

// "duration = %2.2fs. PSNR = %s".
void FormatRunLine(char (&line)[kRunLineSize], double seconds, const char* psnrText);

// "%s (%d x %d)" with a UTF-8 file name. A name too long for the line keeps
// its end, since the extension and the last characters tell files apart,
// and is marked "..." where it was cut; the cut never splits a character.
void FormatImageLine(char (&line)[kImageLineSize], const char* fileName, int width, int height);

#endif  // QUENBY_PIPELINE_STATUS_TEXT_H
