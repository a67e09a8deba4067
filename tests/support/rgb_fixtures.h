// Colour test images and files written at test time, shared by the pipeline,
// batch and viewer tests. Files go to one temporary folder per test process,
// removed when the process ends.
#ifndef QUENBY_TESTS_SUPPORT_RGB_FIXTURES_H
#define QUENBY_TESTS_SUPPORT_RGB_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "imagefile/png_io.h"

// Per-pixel hash noise: every block has a unique best match.
RgbImage NoiseRgb(int width, int height, uint32_t seed);
RgbImage UniformRgb(int width, int height, uint8_t red, uint8_t green, uint8_t blue);
// result(x, y) = source(x - dx, y - dy), edge pixels repeated.
RgbImage ShiftedRgb(const RgbImage& source, int dx, int dy);
// Copies the B x B block of `from` at (fromX, fromY) to (toX, toY) of `to`.
void CopyBlock(const RgbImage& from, int fromX, int fromY, RgbImage& to, int toX, int toY,
               int size);

// Frames of a textured scene panning by (2, 1) pixels per frame.
std::vector<RgbImage> PanningFrames(int count, int width, int height);

// Writes the image as a PNG in this process's temporary folder; returns its path.
std::string WritePng(const std::string& name, const RgbImage& image);
// A file in the temporary folder with the given bytes (not an image).
std::string WriteFile(const std::string& name, const std::string& bytes);
std::string TempPath(const std::string& name);
// A file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Every file below `folder`, hidden ones too, relative to it and sorted;
// none when it is not a folder.
std::vector<std::string> FilesBelow(const std::string& folder);

// The bytes of a tiny PNG that declares width x height RGB pixels and
// carries almost none of them.
std::string DeclaringPng(uint32_t width, uint32_t height);

#endif  // QUENBY_TESTS_SUPPORT_RGB_FIXTURES_H
