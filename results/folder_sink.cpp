#include "results/folder_sink.h"

#include <cstdio>
#include <system_error>
#include <utility>

#include "pipeline/pair_figures.h"

std::string PairFolderName(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "pair_%06d", k);
  return name;
}

FolderSink::FolderSink(FolderSinkOptions options, JobSink& next)
    : options_(std::move(options)), next_(next) {
  csv_ << SequenceCsvHeader();
}

FolderSink::~FolderSink() {
  if (pending_ && pending_->written.valid()) pending_->written.wait();
  lock_.Release();
  std::error_code error;
  for (const std::filesystem::path& folder : created_) std::filesystem::remove(folder, error);
}

std::string FolderSink::Failed(const std::string& problem) {
  if (problem_.empty()) problem_ = problem;
  return problem;
}

std::string FolderSink::ForeignResults() const {
  if (options_.overwrite) return std::string();
  const std::string foreign = ForeignResultsProblem(options_.folder, options_.parameters);
  return foreign.empty() ? foreign : foreign + options_.overwriteHint;
}

std::string FolderSink::OnPlan(const JobPlan& plan) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(options_.folder, error);
  for (; !error && !std::filesystem::exists(path, error) && path != path.parent_path();
       path = path.parent_path())
    created_.push_back(path);
  std::string problem = PrepareOutputFolder(options_.folder);
  // Results already there are checked under the lock, so that a writer of
  // other parameters cannot start between the check and this job's files.
  if (problem.empty())
    problem = lock_.Join(options_.folder, options_.parameters, [this] { return ForeignResults(); });
  if (!problem.empty()) return Failed(problem);
  return next_.OnPlan(plan);
}

std::string FolderSink::Write(const PairResult& pair) const {
  return options_.sequence
             ? WriteRunFolder(options_.folder, PairFolderName(pair.pair), pair.record)
             : WriteRunFiles(options_.folder, pair.record);
}

// The memory the pair being written and the next one's run hold together
// must be there to spare.
bool FolderSink::WriteWhileNextRuns(const PairResult& pair) const {
  if (!options_.sequence) return false;
  RunExtras extras = options_.extras;
  extras.writeWhileNextRuns = true;
  return RunFitsInMemory(pair.record.width, pair.record.height, options_.parameters.blockSize,
                         extras);
}

// Once the pair's files are written: its CSV row, and the pair goes on.
std::string FolderSink::Finish(Pending& pending) {
  const std::string problem =
      pending.written.valid() ? pending.written.get() : Write(*pending.pair);
  if (!problem.empty()) return Failed(problem);
  csv_ << SequenceCsvRow(FiguresOfPair(pending.pair->pair, pending.pair->record));
  ++completed_;
  return next_.OnPair(std::move(pending.pair));
}

std::string FolderSink::OnPair(std::shared_ptr<PairResult> pair) {
  // The pair before is finished first: its report comes first, and only
  // complete pairs go on if this one's files cannot be written.
  if (pending_) {
    std::unique_ptr<Pending> before = std::move(pending_);
    const std::string problem = Finish(*before);
    if (!problem.empty()) return problem;
  }
  auto pending = std::make_unique<Pending>();
  pending->pair = std::move(pair);
  if (WriteWhileNextRuns(*pending->pair)) {
    std::shared_ptr<const PairResult> writing = pending->pair;
    const FolderSink* sink = this;
    try {
      pending->written =
          std::async(std::launch::async, [sink, writing] { return sink->Write(*writing); });
    } catch (const std::system_error&) {
      // No thread to spare: the files are written when the pair finishes.
    }
  }
  pending_ = std::move(pending);
  if (pending_->written.valid()) return std::string();
  std::unique_ptr<Pending> now = std::move(pending_);
  return Finish(*now);
}

std::string FolderSink::OnComparison(const MethodComparison& comparison) {
  const std::string problem =
      WriteTextFiles(options_.folder, {{"compare.csv", comparison.Csv()}});
  if (!problem.empty()) return Failed(problem);
  compared_ = true;
  return next_.OnComparison(comparison);
}

bool FolderSink::EarlierCsvExists() const {
  std::error_code error;
  return std::filesystem::exists(
      std::filesystem::path(options_.folder) / options_.sequenceCsvName, error);
}

std::string FolderSink::OnFinish(bool complete) {
  std::string problem;
  if (pending_) {
    std::unique_ptr<Pending> last = std::move(pending_);
    problem = Finish(*last);
    if (!problem.empty()) complete = false;
  }
  bool writeCsv = options_.sequence && !compared_ && (complete || completed_ > 0);
  // A table of fewer rows never replaces an earlier one: that stays until a
  // complete run replaces it.
  if (writeCsv && !complete && EarlierCsvExists()) {
    writeCsv = false;
    earlierCsvKept_ = true;
  }
  if (writeCsv) {
    const std::string written =
        WriteTextFiles(options_.folder, {{options_.sequenceCsvName, csv_.str()}});
    csvWritten_ = written.empty();
    if (!written.empty() && problem.empty()) problem = Failed(written);
  }
  lock_.Release();
  const std::string after = next_.OnFinish(complete && problem.empty());
  return problem.empty() ? after : problem;
}
