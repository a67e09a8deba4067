// quenby-batch run in-process, as the batch tests call it.
#ifndef QUENBY_TESTS_BATCH_BATCH_RUNNER_H
#define QUENBY_TESTS_BATCH_BATCH_RUNNER_H

#include <sstream>
#include <string>
#include <vector>

#include "batch/batch.h"

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// One run with these arguments: its exit status and both output streams.
inline Outcome Batch(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = RunBatch(args, out, err, false);
  return {status, out.str(), err.str()};
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

#endif  // QUENBY_TESTS_BATCH_BATCH_RUNNER_H
