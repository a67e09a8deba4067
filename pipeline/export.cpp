/*
 * Turns a finished run into PNG, CSV and JSON files in one folder, and writes ready-made text
 * files the same way. RecordOfRun gathers a run's numbers and pointers, SummaryJson and FieldCsv
 * render them as text, and WriteRunFiles pairs each file name with a writer. WriteAllOrNone then
 * calls the writers on temporary names and renames the results once all have succeeded.
 * Temporaries are also noted in a fixed table, which RemovePendingExportFiles walks to delete them
 * when the program is interrupted. Errors come back as text, and an empty string means success.
 */
#include "pipeline/export.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "oracle/exhaustive_search.h"
#include "pipeline/png_io.h"

namespace {

// Temporary files of exports in progress, readable from a signal handler.
const int kPendingSlots = 16;
// A slot's text counts only while its flag in pendingUsed is set. Both arrays have a fixed size
// because a signal handler must not allocate memory or take locks.
char pendingPaths[kPendingSlots][PATH_MAX];
volatile std::sig_atomic_t pendingUsed[kPendingSlots];

// Returns the slot taken, or -1 when the path and its terminator do not fit or all 16 slots are in
// use. With -1 the file is still written, but RemovePendingExportFiles does not know of it.
int RegisterPending(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int slot = 0; slot < kPendingSlots; ++slot) {
    if (pendingUsed[slot]) continue;
    std::memcpy(pendingPaths[slot], path.c_str(), path.size() + 1);
    // Set only after the copy, so that a signal arriving in between does not find a half-copied
    // path marked as used.
    pendingUsed[slot] = 1;
    return slot;
  }
  return -1;
}

void ReleasePending(int slot) {
  if (slot >= 0) pendingUsed[slot] = 0;
}

using FileWriter = std::function<bool(const std::string& path)>;

// `write` is given the temporary path, not the final one. When it returns false, WriteAllOrNone
// takes the reason from errno.
struct PlannedFile {
  std::string name;
  FileWriter write;
};

std::string JoinPath(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

bool WriteText(const std::string& path, const std::string& content) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  // A short write may show only when the buffer is emptied, as on a full disk, so the flush and
  // the close are checked too. The close comes first in the return expression so that it runs even
  // after a failed write.
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  const bool flushed = std::fflush(file) == 0;
  return std::fclose(file) == 0 && written && flushed;
}

bool WriteRgbPng(const std::string& path, const unsigned char* rgb, int width, int height) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(rgb, rgb + RgbByteCount(width, height));
  return write_png_rgb(path, image);
}

// Repeats each grey value for red, green and blue: 7, 9 becomes 7, 7, 7, 9, 9, 9. The plane must
// hold one byte per pixel, since WriteRgbPng reads as many bytes as the given size calls for.
bool WriteGreyPng(const std::string& path, const std::vector<unsigned char>& plane, int width,
                  int height) {
  std::vector<unsigned char> rgb;
  rgb.reserve(plane.size() * 3);
  for (unsigned char value : plane) rgb.insert(rgb.end(), 3, value);
  return WriteRgbPng(path, rgb.data(), width, height);
}

// Every file under a hidden temporary name first; the names are given only
// when all were written.
std::string WriteAllOrNone(const std::string& folder, const std::vector<PlannedFile>& files) {
  struct Written {
    std::string temporary, final;
    int slot;
  };
  std::vector<Written> written;
  const auto discard = [&written] {
    for (const Written& file : written) {
      std::remove(file.temporary.c_str());
      ReleasePending(file.slot);
    }
  };
  for (const PlannedFile& file : files) {
    const std::string final = JoinPath(folder, file.name);
    // The temporary lies in the target folder because a rename cannot cross file systems. The
    // process id keeps two programs exporting to one folder apart. The dot goes before the whole
    // name, so file.name must be a plain name without a folder part.
    const std::string temporary =
        JoinPath(folder, "." + file.name + ".partial-" + std::to_string(::getpid()));
    // Noted before the first byte is written, so that both discard and the signal handler can find
    // a file that was only begun.
    written.push_back({temporary, final, RegisterPending(temporary)});
    if (!file.write(temporary)) {
      // Read before discard, whose own calls may change errno.
      const std::string reason = std::strerror(errno);
      discard();
      return "cannot write " + final + ": " + reason;
    }
  }
  for (size_t i = 0; i < written.size(); ++i) {
    if (std::rename(written[i].temporary.c_str(), written[i].final.c_str()) == 0) continue;
    const std::string reason = std::strerror(errno);
    const std::string failed = written[i].final;
    // Those already renamed go too: the folder gets all of the files or none.
    for (size_t j = 0; j < i; ++j) {
      std::remove(written[j].final.c_str());
      ReleasePending(written[j].slot);
    }
    // The entries before i have lost their files and slots already, so only the rest is left to
    // discard. If the third of five renames fails (i = 2), finals 0 and 1 are removed above, and
    // temporaries 2, 3 and 4 here.
    written.erase(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(i));
    discard();
    return "cannot write " + failed + ": " + reason;
  }
  for (const Written& file : written) ReleasePending(file.slot);
  return std::string();
}

nlohmann::ordered_json StatsJson(const SearchStats& stats) {
  // Made an array from the start, so that a run without levels gives [] and not null.
  nlohmann::ordered_json levels = nlohmann::ordered_json::array();
  for (const LevelCount& level : stats.levels)
    levels.push_back({{"level", level.level},
                      {"sums_per_side", level.side},
                      {"reached", level.reached},
                      {"rejected", level.rejected}});
  return {{"searched_blocks", stats.searchedBlocks},
          {"window_positions", stats.windowPositions},
          {"levels", levels},
          {"improvements", stats.improvements},
          {"absolute_differences", stats.absoluteDifferences},
          {"exhaustive_differences", stats.exhaustiveDifferences},
          {"work_share", stats.WorkShare()}};
}

nlohmann::ordered_json ImageJson(const std::string& name, int width, int height) {
  return {{"path", name}, {"width", width}, {"height", height}};
}

}  // namespace

// The record points at `run` and at the pixels of `buffers` instead of copying them, so both must
// outlive it and stay unchanged until the files are written. Without withSads, sads stays empty
// and FieldCsv writes 0 in that column.
RunRecord RecordOfRun(const PipelineBuffers& buffers, const RunParameters& parameters,
                      const FrameRun& run, const std::string& image1, const std::string& image2,
                      bool withSads) {
  RunRecord record;
  record.image1 = image1;
  record.image2 = image2;
  record.width = buffers.width;
  record.height = buffers.height;
  record.parameters = parameters;
  record.run = &run;
  record.prediction = buffers.prediction;
  record.error = buffers.error;
  record.psnr = PredictionPsnr(PredictedImage(buffers, parameters.direction), buffers.prediction,
                               buffers.width, buffers.height);
  if (withSads)
    for (const BlockVector& v : run.field) record.sads.push_back(v.sad);
  return record;
}

std::string ClipFrameName(const std::string& clipPath, int k) {
  return clipPath + " frame " + std::to_string(k);
}


nlohmann::ordered_json SummaryJson(const RunRecord& record) {
  const RunParameters& p = record.parameters;
  nlohmann::ordered_json summary = {
      {"image1", ImageJson(record.image1, record.width, record.height)},
      {"image2", ImageJson(record.image2, record.width, record.height)},
      {"parameters",
       {{"block", p.blockSize},
        {"range", p.searchRange},
        {"direction", p.direction},
        {"threshold", p.threshold},
        {"smooth", p.smooth},
        {"method", SearchMethodName(p.method)}}},
      {"blocks", record.run ? record.run->field.size() : 0},
      // JSON has no infinity: a prediction without error has no dB value.
      {"psnr_db", record.psnr == -1.0f ? nlohmann::ordered_json(nullptr)
                                       : nlohmann::ordered_json(static_cast<double>(record.psnr))},
      {"duration_s", record.run ? record.run->seconds : 0.0}};
  // These keys are left out when there is nothing to report, so a reader of the JSON must not
  // expect them in each summary.
  if (record.withStats && record.run) {
    summary["search"] = SearchCountersJson(record.run->counters, p.blockSize);
    summary["stats"] = StatsJson(record.run->stats);
  }
  if (record.verified)
    summary["verify"] = {{"identical", record.differingBlocks == 0},
                         {"differing_blocks", record.differingBlocks}};
  return summary;
}

std::string FieldCsv(const RunRecord& record) {
  std::ostringstream csv;
  csv << "block,x,y,dx,dy,sad\n";
  if (!record.run) return csv.str();
  for (size_t k = 0; k < record.run->field.size(); ++k) {
    const BlockVector& v = record.run->field[k];
    csv << k << ',' << v.x << ',' << v.y << ',' << v.dx << ',' << v.dy << ','
        << (k < record.sads.size() ? record.sads[k] : 0) << '\n';
  }
  return csv.str();
}

std::string WriteRunFiles(const std::string& folder, const RunRecord& record) {
  const int w = record.width;
  const int h = record.height;
  std::vector<PlannedFile> files = {
      {"prediction.png",
       [&](const std::string& path) { return WriteRgbPng(path, record.prediction, w, h); }},
      {"error.png", [&](const std::string& path) { return WriteRgbPng(path, record.error, w, h); }},
      {"vectors.png",
       [&](const std::string& path) {
         return record.run && WriteGreyPng(path, record.run->vectorPlot, w, h);
       }},
      {"field.csv", [&](const std::string& path) { return WriteText(path, FieldCsv(record)); }},
      {"summary.json", [&](const std::string& path) {
         return WriteText(path, SummaryJson(record).dump(2) + "\n");
       }}};
  return WriteAllOrNone(folder, files);
}

std::string WriteTextFiles(const std::string& folder, const std::vector<TextFile>& files) {
  std::vector<PlannedFile> planned;
  // `file` refers to an element of the caller's vector, so the captured reference stays valid
  // after the loop step ends.
  for (const TextFile& file : files)
    planned.push_back(
        {file.name, [&file](const std::string& path) { return WriteText(path, file.content); }});
  return WriteAllOrNone(folder, planned);
}

std::string PrepareOutputFolder(const std::string& folder) {
  std::error_code error;
  const std::filesystem::path path(folder);
  if (std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error))
    return "cannot write to " + folder + ": not a folder";
  // A folder that exists already is no error here, and `error` is set afresh, so nothing left from
  // the checks above counts.
  std::filesystem::create_directories(path, error);
  if (error) return "cannot write to " + folder + ": " + error.message();
  // Creating a real file is the test, since permission bits alone do not reveal a read-only file
  // system. The file is empty, so free space is not tested.
  const std::string probe = JoinPath(folder, ".quenby-write-test-" + std::to_string(::getpid()));
  const int slot = RegisterPending(probe);
  const bool writable = WriteText(probe, std::string());
  const std::string reason = writable ? std::string() : std::strerror(errno);
  std::remove(probe.c_str());
  ReleasePending(slot);
  if (!writable) return "cannot write to " + folder + ": " + reason;
  return std::string();
}

// Uses only unlink and the fixed table, so a signal handler may call it. A temporary already
// renamed is no longer there under its old name, so unlink fails without touching the finished
// file.
void RemovePendingExportFiles() {
  for (int slot = 0; slot < kPendingSlots; ++slot)
    if (pendingUsed[slot]) ::unlink(pendingPaths[slot]);
}
