// Replays fuzz inputs through a target's entry point without libFuzzer, so an
// ordinary test keeps every seed and every crash ever found passing.
// Usage: REPLAY CORPUS_FOLDER [MORE_FOLDERS...]
// The corpus folder must hold at least one file; later folders (regressions)
// may be missing while no crash has been found for the target.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Returns the number of inputs replayed.
size_t replay(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    // Named before it runs: when an input crashes, the last name is the culprit.
    std::printf("%s\n", file.string().c_str());
    std::fflush(stdout);
    const std::vector<uint8_t> bytes = read_bytes(file);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  return files.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER [MORE_FOLDERS...]\n", argv[0]);
    return 2;
  }
  const std::vector<fs::path> corpus = files_in(argv[1]);
  if (corpus.empty()) {
    std::fprintf(stderr, "%s: no seed input in %s\n", argv[0], argv[1]);
    return 1;
  }
  size_t replayed = replay(corpus);
  for (int i = 2; i < argc; ++i) replayed += replay(files_in(argv[i]));
  std::printf("%zu inputs replayed without a fault\n", replayed);
  return 0;
}
