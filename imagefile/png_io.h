// Minimal PNG reading (libpng) and fast writing (pipeline/run_deflate.h) of
// 8-bit RGB images, shared by the exports, the demo pair generator, the
// tests and the benchmarks.
#ifndef QUENBY_IMAGEFILE_PNG_IO_H
#define QUENBY_IMAGEFILE_PNG_IO_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "media/rgb_image.h"


// Reads any 8- or 16-bit PNG and converts it to packed RGB. Returns false
// (and leaves image empty) when the file is missing or not a readable PNG.
bool read_png_rgb(const std::string& path, RgbImage& image);

// Writes packed RGB as an 8-bit PNG. Returns false on any error, the close
// of the file included; `reason`, when given, then says why. Nothing is
// printed. An image whose pixels are all grey is written as a grey PNG.
bool write_png_rgb(const std::string& path, const RgbImage& image, std::string* reason = nullptr);

// The same from width x height packed RGB pixels, read in place.
bool write_png_rgb_pixels(const std::string& path, const unsigned char* pixels, int width,
                          int height, std::string* reason = nullptr);

// The same from width x height grey samples (a grey PNG, read back as RGB
// with R = G = B).
bool write_png_grey_pixels(const std::string& path, const unsigned char* samples, int width,
                           int height, std::string* reason = nullptr);

// The same into an open file, which it closes in every case.
bool write_png_rgb_and_close(std::FILE* file, const RgbImage& image, std::string* reason = nullptr);

// Integer luma (0.299 R + 0.587 G + 0.114 B, rounded), one byte per pixel.
std::vector<uint8_t> rgb_to_grey(const RgbImage& image);

#endif  // QUENBY_IMAGEFILE_PNG_IO_H
