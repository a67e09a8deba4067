// A run's results as files: prediction.png, error.png, vectors.png (the
// arrows on the dimmed image), vectors_plain.png (the engine's plot),
// sad.png and work.png (maps of the blocks' SAD and search work), field.csv
// and summary.json. Every file is written under a temporary name
// and renamed only when all of them are complete, so a failed or interrupted
// export leaves no partial file. quenby-batch writes them; the viewer can
// call the same writer.
#ifndef QUENBY_RESULTS_RESULT_FILES_H
#define QUENBY_RESULTS_RESULT_FILES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pipeline/method_loss.h"
#include "pipeline/pipeline.h"
#include "pipeline/run_record.h"

// The names the result files go by in RunRecord::outputs, in the order they
// are written: prediction, error, vectors, field, summary.
const std::vector<std::string>& RunFileNames();

// summary.json's content. Everything but "duration_s" depends on the inputs
// and parameters alone. Each image's "path" is its file; a frame of a clip
// has its number in "frame" beside it.
nlohmann::ordered_json SummaryJson(const RunRecord& record);

// A JSON document as text. File names are bytes and may not be UTF-8,
// which JSON text must be: such bytes become U+FFFD rather than fail the
// run.
std::string JsonText(const nlohmann::ordered_json& document, int indent = 2);

// field.csv's content: header block,x,y,dx,dy,sad and one row per block,
// blocks counted from 0 in raster order.
std::string FieldCsv(const RunRecord& record);

// The pictures of a pair's results: prediction.png, error.png, vectors.png,
// sad.png, work.png, and the misses map (how far a heuristic's SAD lies
// above the exact one per block, over the predicted image).
enum class ResultPicture { kPrediction, kError, kVectors, kSad, kWork, kMisses };

// Their names, in that order: "prediction", "error", "vectors", "sad",
// "work", "misses".
const std::vector<std::string>& ResultPictureNames();

// The picture as the result files hold it, packed RGB of the record's
// size; `check` is needed for the misses only. An empty string, or why it
// cannot be drawn (such as "there is no field to draw").
std::string RenderResultPicture(const RunRecord& record, const MethodCheck* check,
                                ResultPicture picture, std::vector<unsigned char>& rgb);

// Writes the run's files (those of RunFileNames(), or the record's outputs)
// into `folder`, which must exist. Returns an empty string, or what went
// wrong; then none of the files was written, and files of those names from
// an earlier export stay as they were.
std::string WriteRunFiles(const std::string& folder, const RunRecord& record);

// The same into the folder `parent`/`name`, which appears whole in one
// rename: written under a hidden name beside it first. Results already in
// that folder are replaced in the same step, or stay as they were if
// anything fails.
std::string WriteRunFolder(const std::string& parent, const std::string& name,
                           const RunRecord& record);

// Writes the run's files into `folder`, which does not exist yet: into a
// hidden folder beside it, which then takes its name in one step, so that
// `folder` is never seen without all of its files, even after SIGKILL.
// When `folder` exists already, or appears meanwhile, nothing is written
// and `existed` is set. Clears what killed exports left beside it.
std::string WriteNewRunFolder(const std::string& folder, const RunRecord& record, bool& existed);

// Writes named texts into `folder` as above: all or none.
struct TextFile {
  std::string name;
  std::string content;
};
std::string WriteTextFiles(const std::string& folder, const std::vector<TextFile>& files);

// Results that other parameters made in `folder` (its summary.json, or
// those of its pair_ folders): "FILE holds results made with other
// parameters (...)", or an empty string when there are none. Every front
// end refuses to mix them with new results unless told to overwrite.
std::string ForeignResultsProblem(const std::string& folder, const RunParameters& parameters);

// Creates `folder` (and its parents) when missing, proves it writable by
// writing and removing a file, and clears what killed runs left in it
// (ClearLeftovers). Returns an empty string, or what went wrong.
std::string PrepareOutputFolder(const std::string& folder);

// Removes the hidden temporary files and folders that exports of this host
// left in `folder` when their process was killed (SIGKILL, a crash). Those
// of processes still running, such as other shards, stay.
void ClearLeftovers(const std::string& folder);

// One file written under a hidden temporary name in the folder of `path`
// and given its name only once it is whole: a failed or interrupted write
// leaves no file, and an earlier file of that name stays until the new one
// replaces it in one rename. The temporary file is removed by
// RemovePendingExportFiles() on a signal, and by the destructor unless it
// was published.
class PendingFile {
 public:
  explicit PendingFile(const std::string& path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the empty temporary file, which proves the folder writable, and
  // clears what killed writers left there. An empty string, or the reason.
  std::string Create();
  const std::string& TemporaryPath() const { return temporary_; }
  // The temporary file takes the name: an empty string, or the reason
  // (then the temporary file is removed).
  std::string Publish();
  // Removes the temporary file.
  void Discard();

 private:
  std::string path_;
  std::string temporary_;
  int slot_ = -1;
  bool created_ = false;
};

// Removes the temporary files of exports in progress. Safe inside a signal
// handler: it only calls unlink().
void RemovePendingExportFiles();

// How many temporary files and folders exports in progress have registered
// for removal; 0 once every export has finished. For tests.
int PendingExportFileCount();

// For a signal handler: true when an export is giving its files their
// names, which takes microseconds; the handler then returns, and the signal
// is raised again as soon as the names are given, so that a result is never
// left half-renamed. Otherwise publishing is closed from then on, so that
// no other thread names a folder whose files the handler is removing.
// Safe inside a signal handler.
bool DeferSignalWhilePublishing(int signal);

// Test seam: asked before every rename an export makes; false makes that
// rename fail (as an I/O error would). An empty function turns it off.
void SetExportRenameHookForTesting(
    std::function<bool(const std::string& from, const std::string& to)> hook);

#endif  // QUENBY_RESULTS_RESULT_FILES_H
