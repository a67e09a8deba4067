// The real quenby-batch in a child process, optionally under a resource
// limit, as cluster schedulers run it; several may run at once.
#ifndef QUENBY_TESTS_BATCH_PROGRAM_RUNNER_H
#define QUENBY_TESTS_BATCH_PROGRAM_RUNNER_H

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct ResourceLimit {
  int resource = -1;  // RLIMIT_AS, RLIMIT_FSIZE, ...; -1 for none
  rlim_t value = RLIM_INFINITY;
};

struct StartedProgram {
  pid_t pid = -1;
  std::string outPath, errPath;
};

// Starts quenby-batch with `args`; `name` tells the output files of runs
// that go on at once apart.
StartedProgram StartBatchProgram(const std::vector<std::string>& args, const std::string& name,
                                 ResourceLimit limit = ResourceLimit());
// Waits for it to end.
ProgramRun FinishBatchProgram(const StartedProgram& started);

inline ProgramRun RunBatchProgram(const std::vector<std::string>& args,
                                  ResourceLimit limit = ResourceLimit()) {
  return FinishBatchProgram(StartBatchProgram(args, "program", limit));
}

#endif  // QUENBY_TESTS_BATCH_PROGRAM_RUNNER_H
