/*
 * Runs the batch program as a child process with its two output streams sent to temporary files.
 * Starting forks and returns at once with the pid and both paths. Finishing takes that same
 * record, waits for the pid and only then reads the files, when the child can write no more to
 * them.
 */
#include "program_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/rgb_fixtures.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

StartedProgram StartBatchProgram(const std::vector<std::string>& args, const std::string& name,
                                 ResourceLimit limit) {
  StartedProgram started;
  started.outPath = TempPath(name + "_out.txt");
  started.errPath = TempPath(name + "_err.txt");
  // The child inherits a copy of whatever stdout still buffers, and its freopen would flush that
  // text a second time.
  std::fflush(stdout);
  started.pid = fork();
  if (started.pid == 0) {
    if (!std::freopen(started.outPath.c_str(), "w", stdout) ||
        !std::freopen(started.errPath.c_str(), "w", stderr))
      _exit(126);
    // The program starts with the signals' defaults, as a shell gives them.
    std::signal(SIGXFSZ, SIG_DFL);
    if (limit.resource >= 0) {
      const struct rlimit value = {limit.value, limit.value};
      setrlimit(limit.resource, &value);
    }
    std::vector<char*> argv = {const_cast<char*>(QUENBY_BATCH_PROGRAM)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(QUENBY_BATCH_PROGRAM, argv.data());
    _exit(127);
  }
  return started;
}

ProgramRun FinishBatchProgram(const StartedProgram& started) {
  ProgramRun run;
  int status = 0;
  // A failed fork leaves pid at -1, so the caller gets the default status of -1 and empty texts.
  if (started.pid <= 0 || waitpid(started.pid, &status, 0) != started.pid) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadAll(started.outPath);
  run.err = ReadAll(started.errPath);
  return run;
}
