// quenby-batch: the viewer's results from the command line. Everything but
// the process set-up lives here, so tests run it in-process.
#ifndef QUENBY_BATCH_BATCH_H
#define QUENBY_BATCH_BATCH_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "pipeline/run_job.h"  // SetFieldTamperingForTesting

enum BatchStatus {
  kBatchSuccess = 0,
  // --verify or --stats found the engine's vectors wrong, or standard output
  // could not be written
  kBatchVerifyFailed = 1,
  kBatchBadInput = 2,      // usage errors and every input that cannot be processed
  kBatchStoppedPartWay = 3,  // a sequence stopped after some of its pairs were complete
};

// Runs quenby-batch on args (without the program name). `progress` draws a
// progress bar on `err` during sequences.
int RunBatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             bool progress);


#endif  // QUENBY_BATCH_BATCH_H
