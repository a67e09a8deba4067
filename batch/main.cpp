// Entry point of quenby-batch: signals that end the process remove the
// temporary files of an export in progress, so no partial file stays. A
// file-size limit (ulimit -f) is a failed write with its reason, not a
// silent death: SIGXFSZ is ignored and the write reports EFBIG.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "results/result_files.h"
#include "media/media.h"
#include "pipeline/memory_rule.h"

namespace {

void RemoveTemporariesAndDie(int signal) {
  if (DeferSignalWhilePublishing(signal)) return;
  RemovePendingExportFiles();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
  QuietMediaLibraries();
  KeepLargeBuffersMapped();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemoveTemporariesAndDie);
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return RunBatch(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}
