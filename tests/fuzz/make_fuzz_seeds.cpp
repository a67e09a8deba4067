// Writes the seed corpus of every fuzz target.
// Usage: make_fuzz_seeds FOLDER (normally tests/fuzz/corpus), which receives
// FOLDER/fuzz_engine, FOLDER/fuzz_decode and FOLDER/fuzz_clip. Files of the
// same name are replaced; others stay.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_seeds.h"

namespace {

bool write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool write_corpus(const std::filesystem::path& folder, const std::vector<SeedInput>& seeds) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const SeedInput& seed : seeds) {
    if (!write_file(folder / seed.name, seed.bytes)) {
      std::fprintf(stderr, "cannot write %s\n", (folder / seed.name).c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  try {
    const bool written = write_corpus(root / "fuzz_engine", engine_seeds()) &&
                         write_corpus(root / "fuzz_decode", decode_seeds()) &&
                         write_corpus(root / "fuzz_clip", clip_seeds());
    return written ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
