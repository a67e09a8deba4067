// Damaged media made at test time, the smallest that show each kind of
// damage: for the tests and as fuzzing seeds.
#ifndef QUENBY_TESTS_SUPPORT_DAMAGED_MEDIA_H
#define QUENBY_TESTS_SUPPORT_DAMAGED_MEDIA_H

#include <cstddef>
#include <string>
#include <vector>

// A 16 x 48 PNG whose image data ends after a quarter of its rows, each
// chunk with a correct checksum.
std::string PngWithShortImageData();
// A 16 x 48 PNG whose image data chunk has a wrong checksum.
std::string PngWithBadChecksum();
// The first half of a 64 x 48 JPEG.
std::string JpegCutInHalf();
// A .y4m clip of 16 x 8 4:2:0 frames (192 bytes each) of these lengths.
std::string Y4mOfFrameLengths(const std::vector<size_t>& lengths);
// A Matroska clip of `frames` 16 x 8 FFV1 frames, frame `missing` left out.
std::string MkvWithMissingFrame(int frames, int missing);
// A raw H.264 stream of `frames` 64 x 48 pictures, one key frame and no
// B-frames, whose picture `garbled` (from 0) has its slice data overwritten;
// empty when FFmpeg cannot encode H.264.
std::string H264WithGarbledPicture(int frames, int garbled);
// Three PNGs in one stream, the last wider: a clip that changes size.
std::string PicturesChangingSize();

#endif  // QUENBY_TESTS_SUPPORT_DAMAGED_MEDIA_H
