// The seed corpora of the fuzz targets, made by the project itself: small
// inputs of every kind each target takes. make_fuzz_seeds writes them into
// tests/fuzz/corpus/<target>/.
#ifndef QUENBY_TESTS_FUZZ_FUZZ_SEEDS_H
#define QUENBY_TESTS_FUZZ_FUZZ_SEEDS_H

#include <cstdint>
#include <string>
#include <vector>

struct SeedInput {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<SeedInput> engine_seeds();
// Image files of every format and colour type the decoder takes, and a few
// it refuses, each behind run parameters.
std::vector<SeedInput> decode_seeds();
// .y4m clips of several pixel formats, raw .yuv clips with their sizes, a
// Matroska clip, and clips of one frame or none.
std::vector<SeedInput> clip_seeds();

#endif  // QUENBY_TESTS_FUZZ_FUZZ_SEEDS_H
