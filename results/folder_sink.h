// A results folder as a job's sink: each pair's files written atomically
// (a lone pair's into the folder itself, a sequence's into pair_NNNNNN/),
// a sequence's pair written while the next one runs when the memory rule
// allows it, results of other parameters refused unless overwriting is
// asked for, writers of other parameters kept out by the folder's lock,
// and the sequence CSV once the job is over. Each pair goes on to the next
// sink once its files are written, so that a pair is reported only when it
// is complete on disk.
#ifndef QUENBY_RESULTS_FOLDER_SINK_H
#define QUENBY_RESULTS_FOLDER_SINK_H

#include <cstddef>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/memory_rule.h"
#include "pipeline/run_job.h"
#include "results/folder_lock.h"
#include "results/result_files.h"

struct FolderSinkOptions {
  std::string folder;
  RunParameters parameters;
  // Results of other parameters in the folder may be replaced.
  bool overwrite = false;
  // Added to the refusal of such results: how to ask for overwriting.
  std::string overwriteHint;
  // Pairs go to pair_NNNNNN/ folders and the CSV below is written; a lone
  // pair's files go into the folder itself.
  bool sequence = false;
  std::string sequenceCsvName = "sequence.csv";
  RunExtras extras;  // what the memory rule counts for the run
};

// The name of pair k's folder: pair_NNNNNN.
std::string PairFolderName(int k);

class FolderSink : public JobSink {
 public:
  FolderSink(FolderSinkOptions options, JobSink& next);
  ~FolderSink() override;
  FolderSink(const FolderSink&) = delete;
  FolderSink& operator=(const FolderSink&) = delete;

  std::string OnPlan(const JobPlan& plan) override;
  std::string OnPair(std::shared_ptr<PairResult> pair) override;
  std::string OnComparison(const MethodComparison& comparison) override;
  std::string OnFinish(bool complete) override;

  // Pairs whose files are all written.
  size_t CompletedPairs() const { return completed_; }
  // Whether the sequence CSV was written (with the complete pairs' rows
  // after a stop part-way, when the folder held none).
  bool CsvWritten() const { return csvWritten_; }
  // Whether a stop part-way left an earlier sequence CSV as it was.
  bool EarlierCsvKept() const { return earlierCsvKept_; }
  // The first problem of writing, which stopped the job; empty if none.
  const std::string& Problem() const { return problem_; }

 private:
  struct Pending {
    std::shared_ptr<PairResult> pair;
    std::future<std::string> written;
  };
  std::string Finish(Pending& pending);
  std::string Write(const PairResult& pair) const;
  bool WriteWhileNextRuns(const PairResult& pair) const;
  std::string Failed(const std::string& problem);
  std::string ForeignResults() const;
  bool EarlierCsvExists() const;

  FolderSinkOptions options_;
  JobSink& next_;
  std::unique_ptr<Pending> pending_;
  std::ostringstream csv_;
  size_t completed_ = 0;
  bool csvWritten_ = false;
  bool earlierCsvKept_ = false;
  bool compared_ = false;  // a comparison has no pairs of its own to list
  std::string problem_;
  // Held from the plan to the end of the job: one set of parameters writes
  // into the folder at a time.
  FolderLock lock_;
  // Folders this sink created, deepest first: removed again at the end when
  // nothing was written into them.
  std::vector<std::filesystem::path> created_;
};

#endif  // QUENBY_RESULTS_FOLDER_SINK_H
