// One results folder gets one set of parameters at a time. Every writer
// (a quenby-batch job, a shard, a Python export) holds a shared lock on
// FOLDER/.quenby-lock for its whole job, and that file names the
// parameters of the writers holding it: a writer with the same parameters
// joins them, one with other parameters is refused at once. Joining and
// leaving pass a gate, another lock of that file held for a moment, so
// that the check of what the folder holds and the parameters recorded are
// seen by one writer at a time.
#ifndef QUENBY_RESULTS_FOLDER_LOCK_H
#define QUENBY_RESULTS_FOLDER_LOCK_H

#include <functional>
#include <string>

#include "pipeline/run_record.h"

// The name of the lock file inside a results folder.
extern const char kFolderLockName[];

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock() { Release(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Joins the writers of `folder`, which must exist, with `parameters`.
  // `check` runs while no other writer joins or leaves (the check of
  // results already in the folder); its problem refuses the join. Returns
  // an empty string, or why the folder cannot be written now.
  std::string Join(const std::string& folder, const RunParameters& parameters,
                   const std::function<std::string()>& check);
  // Leaves the writers; the last one removes the lock file. Safe to call
  // when not joined.
  void Release();
  bool Held() const { return lockFd_ >= 0; }

 private:
  std::string folder_;
  int lockFd_ = -1;
};

// Writes the run's files into `folder` (created when missing) as
// WriteRunFiles does, while holding the folder's lock: refused when another
// writer of other parameters holds it, or, unless `overwrite`, when the
// folder holds results of other parameters (with `overwriteHint` added).
std::string WriteRunFilesHoldingLock(const std::string& folder, const RunRecord& record,
                                     bool overwrite, const std::string& overwriteHint);

#endif  // QUENBY_RESULTS_FOLDER_LOCK_H
