#include "pipeline/status_text.h"

#include <cstdio>
#include <cstring>

void FormatPsnrText(char (&text)[kPsnrTextSize], float psnr) {
  if (psnr == -1.0f)
    std::snprintf(text, sizeof text, "infinite");
  else
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(psnr));
}

void FormatRunLine(char (&line)[kRunLineSize], double seconds, const char* psnrText) {
  std::snprintf(line, sizeof line, "duration = %2.2fs. PSNR = %s", seconds, psnrText);
}

void FormatImageLine(char (&line)[kImageLineSize], const char* fileName, int width, int height) {
  char size[40];
  std::snprintf(size, sizeof size, " (%d x %d)", width, height);
  const size_t room = sizeof line - 1 - std::strlen(size);
  const size_t length = std::strlen(fileName);
  const char* mark = "";
  const char* kept = fileName;
  if (length > room) {
    mark = "...";
    kept = fileName + length - (room - std::strlen(mark));
    // Step over UTF-8 continuation bytes so that the kept end starts a character.
    while ((static_cast<unsigned char>(*kept) & 0xC0) == 0x80) ++kept;
  }
  // Every piece was measured above; the bound only guards against mistakes.
  const int written = std::snprintf(line, sizeof line, "%s%s", mark, kept);
  if (written > 0 && static_cast<size_t>(written) < sizeof line)
    std::snprintf(line + written, sizeof line - written, "%s", size);
}
