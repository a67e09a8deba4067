#include "results/result_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "oracle/exhaustive_search.h"
#include "pipeline/field_maps.h"
#include "imagefile/png_io.h"
#include "pipeline/vector_art.h"

namespace {

// What marks a temporary name, before the host and process that wrote it.
const char kPartialMarker[] = ".partial-";

// Temporary files of exports in progress, readable from a signal handler.
// Exports run on several threads at once (a sequence writes one pair while
// the next runs; Python calls export from any thread), so a slot is taken
// by one atomic exchange and its path is readable only once it is ready.
enum PendingState : int { kSlotFree = 0, kSlotTaken = 1, kSlotReady = 2 };
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");
const int kPendingSlots = 128;
char pendingPaths[kPendingSlots][PATH_MAX];
std::atomic<int> pendingState[kPendingSlots];
std::atomic<int> pendingIsFolder[kPendingSlots];

// A folder is removed after the files, which it must hold alone.
int RegisterPending(const std::string& path, bool folder = false) {
  if (path.size() >= PATH_MAX) return -1;
  for (int slot = 0; slot < kPendingSlots; ++slot) {
    int expected = kSlotFree;
    if (!pendingState[slot].compare_exchange_strong(expected, kSlotTaken)) continue;
    std::memcpy(pendingPaths[slot], path.c_str(), path.size() + 1);
    pendingIsFolder[slot].store(folder ? 1 : 0);
    pendingState[slot].store(kSlotReady);
    return slot;
  }
  return -1;
}

void ReleasePending(int slot) {
  if (slot >= 0) pendingState[slot].store(kSlotFree);
}

bool PendingReady(int slot, bool folder) {
  return pendingState[slot].load() == kSlotReady && (pendingIsFolder[slot].load() != 0) == folder;
}

// Writes one file; returns an empty string, or why it could not.
using FileWriter = std::function<std::string(const std::string& path)>;

struct PlannedFile {
  std::string name;
  FileWriter write;
};

std::function<bool(const std::string&, const std::string&)>& RenameHook() {
  static std::function<bool(const std::string&, const std::string&)> hook;
  return hook;
}

// Publishing, when a signal arrives, finishes first: the signal waits until
// no thread is publishing. Once a signal's handler goes on to remove the
// temporary files, publishing is closed: another thread, which goes on
// running meanwhile, must not give a folder whose files are being removed
// its name; it waits for the end the signal brings.
std::atomic<int> publishing{0};
constexpr int kPublishingClosed = 1 << 30;
volatile std::sig_atomic_t deferredSignal = 0;

void EnterPublishing() {
  for (int count = publishing.load();;) {
    if (count & kPublishingClosed) {
      for (;;) ::pause();
    }
    if (publishing.compare_exchange_weak(count, count + 1)) return;
  }
}

class PublishingSection {
 public:
  PublishingSection() { EnterPublishing(); }
  ~PublishingSection() {
    if (publishing.fetch_sub(1) == 1 && deferredSignal != 0) std::raise(deferredSignal);
  }
  PublishingSection(const PublishingSection&) = delete;
  PublishingSection& operator=(const PublishingSection&) = delete;
};

std::string JoinPath(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

std::string ThisHost() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
  return name;
}

// The hidden name a file or folder is written under before it is renamed:
// the host and process make it unique, and tell a later run whether the
// process that left it is gone.
std::string TemporaryName(const std::string& name) {
  // Numbered, so that two threads of one process writing the same name at
  // once never share a temporary.
  static std::atomic<uint64_t> serial{0};
  return "." + name + "." + std::to_string(serial.fetch_add(1)) + kPartialMarker + ThisHost() +
         "-" + std::to_string(::getpid());
}

std::string Reason(int error, const char* otherwise) {
  return error != 0 ? std::strerror(error) : otherwise;
}

std::string WriteText(const std::string& path, const std::string& content) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return Reason(errno, "the file cannot be created");
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  const bool flushed = written && std::fflush(file) == 0;
  const int error = errno;
  // A late error (a full disk, a network file system) may show only here.
  const bool closed = std::fclose(file) == 0;
  if (written && flushed && closed) return std::string();
  return Reason(flushed ? errno : error, "the file could not be written whole");
}

std::string WriteRgbPng(const std::string& path, const unsigned char* rgb, int width, int height) {
  if (!rgb) return "there is no image to write";
  std::string reason;
  return write_png_rgb_pixels(path, rgb, width, height, &reason) ? std::string() : reason;
}

std::string WriteGreyPng(const std::string& path, const std::vector<unsigned char>& plane,
                         int width, int height) {
  if (plane.size() != PlaneByteCount(width, height)) return "no vector plot was drawn";
  std::string reason;
  return write_png_grey_pixels(path, plane.data(), width, height, &reason) ? std::string()
                                                                           : reason;
}

bool RenameAllowed(const std::string& from, const std::string& to) {
  if (!RenameHook() || RenameHook()(from, to)) return true;
  errno = EIO;
  return false;
}

// Gives a written file or folder its final name. A previous one of that name
// swaps places with it in one step, so that the previous one can come back
// if a later rename fails; `exchanged` tells which happened.
bool Publish(const std::string& temporary, const std::string& final, bool& exchanged) {
  exchanged = false;
  if (!RenameAllowed(temporary, final)) return false;
  struct stat existing;
  if (::lstat(final.c_str(), &existing) != 0) return std::rename(temporary.c_str(), final.c_str()) == 0;
  struct stat written;
  if (::lstat(temporary.c_str(), &written) != 0) return false;
  if (S_ISDIR(existing.st_mode) != S_ISDIR(written.st_mode)) {
    errno = S_ISDIR(existing.st_mode) ? EISDIR : ENOTDIR;
    return false;
  }
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, final.c_str(), RENAME_EXCHANGE) == 0) {
    exchanged = true;
    return true;
  }
  // File systems without the exchange: a file is replaced by rename(),
  // which cannot be undone; a folder is moved aside first.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (!S_ISDIR(written.st_mode)) return std::rename(temporary.c_str(), final.c_str()) == 0;
  const std::string aside = temporary + ".old";
  if (std::rename(final.c_str(), aside.c_str()) != 0) return false;
  if (std::rename(temporary.c_str(), final.c_str()) != 0) {
    std::rename(aside.c_str(), final.c_str());
    return false;
  }
  std::rename(aside.c_str(), temporary.c_str());
  exchanged = true;
  return true;
}

// Undoes Publish(): the previous file or folder gets its name back.
void Unpublish(const std::string& temporary, const std::string& final, bool exchanged) {
  if (exchanged)
    ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, final.c_str(), RENAME_EXCHANGE);
  else
    std::rename(final.c_str(), temporary.c_str());
}

// Every file under a hidden temporary name first; the names are given only
// when all were written, and previous files of those names come back if a
// rename fails.
std::string WriteAllOrNone(const std::string& folder, const std::vector<PlannedFile>& files) {
  struct Written {
    std::string temporary, final;
    int slot;
    bool exchanged;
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
    const std::string temporary = JoinPath(folder, TemporaryName(file.name));
    written.push_back({temporary, final, RegisterPending(temporary), false});
    const std::string reason = file.write(temporary);
    if (!reason.empty()) {
      discard();
      return "cannot write " + final + ": " + reason;
    }
  }
  PublishingSection section;
  for (size_t i = 0; i < written.size(); ++i) {
    if (Publish(written[i].temporary, written[i].final, written[i].exchanged)) continue;
    const std::string reason = Reason(errno, "the file could not be renamed");
    for (size_t j = i; j-- > 0;)
      Unpublish(written[j].temporary, written[j].final, written[j].exchanged);
    discard();
    return "cannot write " + written[i].final + ": " + reason;
  }
  // The temporary names now hold the previous files, if any.
  discard();
  return std::string();
}

nlohmann::ordered_json StatsJson(const SearchStats& stats) {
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

nlohmann::ordered_json ImageJson(const std::string& path, int frame, int width, int height) {
  nlohmann::ordered_json image = {{"path", path}};
  if (frame >= 0) image["frame"] = frame;
  image["width"] = width;
  image["height"] = height;
  return image;
}

}  // namespace

nlohmann::ordered_json SummaryJson(const RunRecord& record) {
  const RunParameters& p = record.parameters;
  nlohmann::ordered_json summary = {
      {"image1", ImageJson(record.image1, record.frame1, record.width, record.height)},
      {"image2", ImageJson(record.image2, record.frame2, record.width, record.height)},
      {"parameters",
       {{"block", p.blockSize},
        {"range", p.searchRange},
        {"direction", p.direction},
        {"threshold", p.threshold},
        {"smooth", p.smooth},
        {"method", SearchMethodName(p.method)}}},
      {"blocks", record.run.field.size()},
      // Where B does not divide the size, strips hold no whole block.
      {"whole_block_share",
       std::round(WholeBlockShare(record.width, record.height, p.blockSize) * 1e6) / 1e6},
      {"strips_predicted_by", kStripPrediction},
      // JSON has no infinity: a prediction without error has no dB value.
      {"psnr_db", record.psnr == -1.0f ? nlohmann::ordered_json(nullptr)
                                       : nlohmann::ordered_json(static_cast<double>(record.psnr))},
      {"duration_s", record.run.seconds}};
  // Whole-pixel SAD results read as they always have; others say what they are.
  if (p.precision != quenby::Precision::full || p.cost != quenby::Cost::sad) {
    nlohmann::ordered_json& parameters = summary["parameters"];
    parameters["precision"] = quenby::precision_name(p.precision);
    parameters["cost"] = quenby::cost_name(p.cost);
    if (p.refine && p.method == SearchMethod::kExact) parameters["refine"] = true;
    // field.csv's dx and dy are then in pixels, and its sad column holds the cost.
    summary["vector_unit"] = "pixel";
  }
  if (!record.truthPath.empty()) {
    const TruthMeasure& truth = record.truth;
    const auto number = [](double value) {
      return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
    };
    summary["truth"] = {{"path", record.truthPath},
                        {"blocks_with_truth", truth.knownBlocks},
                        {"mean_endpoint_error", number(truth.meanEndpointError)},
                        {"mean_angular_error_deg", number(truth.meanAngularError)}};
  }
  if (record.withStats) {
    summary["search"] = SearchCountersJson(record.run.counters, p.blockSize);
    summary["stats"] = StatsJson(record.run.stats);
  }
  if (record.verified)
    summary["verify"] = {{"identical", record.differingBlocks == 0},
                         {"differing_blocks", record.differingBlocks}};
  return summary;
}

std::string JsonText(const nlohmann::ordered_json& document, int indent) {
  return document.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// A block's endpoint error, empty where it has no known true motion.
std::string EndpointErrorText(const std::vector<double>& errors, size_t k) {
  if (k >= errors.size() || std::isnan(errors[k])) return std::string();
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", errors[k]);
  return text;
}

}  // namespace

std::string FieldCsv(const RunRecord& record) {
  std::ostringstream csv;
  const int perPixel = StepsPerPixel(record.parameters);
  csv << "block,x,y,dx,dy," << quenby::cost_name(record.parameters.cost);
  const bool withTruth = !record.truthPath.empty();
  if (withTruth) csv << ",endpoint_error";
  csv << "\n";
  for (size_t k = 0; k < record.run.field.size(); ++k) {
    const BlockVector& v = record.run.field[k];
    csv << k << ',' << v.x << ',' << v.y << ',' << PixelText(v.dx, perPixel) << ','
        << PixelText(v.dy, perPixel) << ',' << (k < record.sads.size() ? record.sads[k] : 0);
    if (withTruth) csv << ',' << EndpointErrorText(record.truth.endpointErrors, k);
    csv << '\n';
  }
  return csv.str();
}

namespace {

// A map of one value per block over the predicted image.
std::vector<unsigned char> FieldMapImage(const RunRecord& record,
                                         const std::vector<double>& values) {
  return RenderBlockMap(record.predicted.data(), record.width, record.height, record.run.field,
                        record.parameters.blockSize, values);
}

// The files of RunFilePlan() that `record` asks for.
std::vector<PlannedFile> Selected(const RunRecord& record, std::vector<PlannedFile> files) {
  if (record.outputs.empty()) return files;
  std::vector<PlannedFile> selected;
  for (size_t i = 0; i < files.size(); ++i)
    if (std::find(record.outputs.begin(), record.outputs.end(), RunFileNames()[i]) !=
        record.outputs.end())
      selected.push_back(std::move(files[i]));
  return selected;
}

// One of the record's pictures as a PNG file.
FileWriter PictureWriter(const RunRecord* record, ResultPicture picture) {
  return [record, picture](const std::string& path) {
    std::vector<unsigned char> rgb;
    const std::string problem = RenderResultPicture(*record, nullptr, picture, rgb);
    if (!problem.empty()) return problem;
    return WriteRgbPng(path, rgb.data(), record->width, record->height);
  };
}

// The files of a run in the order of RunFileNames(); the record must outlive
// the plan. The pictures of the field need the run and the predicted image.
std::vector<PlannedFile> RunFilePlan(const RunRecord& record) {
  const RunRecord* r = &record;
  const int w = record.width;
  const int h = record.height;
  return Selected(
      record,
      {{"prediction.png", PictureWriter(r, ResultPicture::kPrediction)},
       {"error.png", PictureWriter(r, ResultPicture::kError)},
       {"vectors.png", PictureWriter(r, ResultPicture::kVectors)},
       {"vectors_plain.png",
        [r, w, h](const std::string& path) {
          return r->run.vectorPlot.empty() ? std::string("no vector plot was drawn")
                                           : WriteGreyPng(path, r->run.vectorPlot, w, h);
        }},
       {"sad.png", PictureWriter(r, ResultPicture::kSad)},
       {"work.png", PictureWriter(r, ResultPicture::kWork)},
       {"field.csv", [r](const std::string& path) { return WriteText(path, FieldCsv(*r)); }},
       {"summary.json", [r](const std::string& path) {
          return WriteText(path, JsonText(SummaryJson(*r)) + "\n");
        }}});
}

// Writes the files straight under their names into a hidden folder, each
// removed by RemovePendingExportFiles() until `slots` are released. Two at
// a time: compressing the pictures takes most of the time, and two of them
// hold no more memory at once than a picture and its copy did. Returns the
// first problem in the files' order, with `failed` the file's index.
std::string WriteIntoHiddenFolder(const std::string& folder, const std::vector<PlannedFile>& files,
                                  std::vector<int>& slots, size_t& failed) {
  for (const PlannedFile& file : files) slots.push_back(RegisterPending(JoinPath(folder, file.name)));
  std::vector<std::string> reasons(files.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  const auto writeSome = [&] {
    for (size_t i = next++; i < files.size() && !stop; i = next++) {
      reasons[i] = files[i].write(JoinPath(folder, files[i].name));
      if (!reasons[i].empty()) stop = true;
    }
  };
  std::thread helper;
  try {
    helper = std::thread(writeSome);
  } catch (const std::system_error&) {
    // No second thread: this one writes them all.
  }
  writeSome();
  if (helper.joinable()) helper.join();
  for (failed = 0; failed < files.size(); ++failed)
    if (!reasons[failed].empty()) return reasons[failed];
  return std::string();
}

}  // namespace

const std::vector<std::string>& RunFileNames() {
  static const std::vector<std::string> names = {"prediction", "error", "vectors",
                                                 "vectors_plain", "sad", "work",
                                                 "field", "summary"};
  return names;
}

const std::vector<std::string>& ResultPictureNames() {
  static const std::vector<std::string> names = {"prediction", "error", "vectors",
                                                 "sad",        "work",  "misses"};
  return names;
}

std::string RenderResultPicture(const RunRecord& record, const MethodCheck* check,
                                ResultPicture picture, std::vector<unsigned char>& rgb) {
  const int w = record.width;
  const int h = record.height;
  const size_t bytes = RgbByteCount(w, h);
  const auto copy = [&rgb, bytes](const std::vector<unsigned char>& from) {
    if (from.size() != bytes) return std::string("there is no image to write");
    rgb = from;
    return std::string();
  };
  if (picture == ResultPicture::kPrediction) return copy(record.prediction);
  if (picture == ResultPicture::kError) return copy(record.error);
  if (record.predicted.size() != bytes) return "there is no field to draw";
  switch (picture) {
    case ResultPicture::kVectors:
      rgb = RenderVectorImage(record.predicted.data(), w, h, record.run.field,
                              record.parameters.blockSize, 0.0, StepsPerPixel(record.parameters));
      return std::string();
    case ResultPicture::kSad:
      rgb = FieldMapImage(record, AsValues(record.sads));
      return std::string();
    case ResultPicture::kWork:
      rgb = FieldMapImage(record, AsValues(record.run.blockWork));
      return std::string();
    case ResultPicture::kMisses:
      // Blocks in the heuristic's field, which the excess follows.
      if (!check || check->empty()) return "there is no heuristic's run to compare";
      rgb = RenderBlockMap(record.predicted.data(), w, h, check->methodField,
                           record.parameters.blockSize, SadExcess(*check));
      return std::string();
    default: break;
  }
  return "there is no such picture";
}

std::string WriteRunFiles(const std::string& folder, const RunRecord& record) {
  return WriteAllOrNone(folder, RunFilePlan(record));
}

std::string WriteTextFiles(const std::string& folder, const std::vector<TextFile>& files) {
  std::vector<PlannedFile> planned;
  for (const TextFile& file : files)
    planned.push_back(
        {file.name, [&file](const std::string& path) { return WriteText(path, file.content); }});
  return WriteAllOrNone(folder, planned);
}

namespace {

// Writes the run's files into the hidden folder `temporary`, made here, and
// gives it its place with `publish` (signals wait meanwhile) once every file
// is whole. The hidden name holds, at the end, the previous results or what
// could not be published, and goes.
std::string WriteAndPublishFolder(const std::string& temporary, const std::string& final,
                                  const RunRecord& record,
                                  const std::function<std::string()>& publish) {
  // Named for the signal handler before it exists: a signal between the two
  // would otherwise leave the hidden folder behind.
  std::vector<int> slots = {RegisterPending(temporary, true)};
  std::error_code error;
  if (!std::filesystem::create_directory(temporary, error)) {
    ReleasePending(slots[0]);
    return "cannot write " + final + ": " + (error ? error.message() : "the folder exists");
  }
  const std::vector<PlannedFile> files = RunFilePlan(record);
  size_t failed = 0;
  std::string problem = WriteIntoHiddenFolder(temporary, files, slots, failed);
  if (!problem.empty()) {
    problem = "cannot write " + JoinPath(final, files[failed].name) + ": " + problem;
  } else {
    PublishingSection section;
    problem = publish();
  }
  std::filesystem::remove_all(temporary, error);
  for (int slot : slots) ReleasePending(slot);
  return problem;
}

}  // namespace

std::string WriteRunFolder(const std::string& parent, const std::string& name,
                           const RunRecord& record) {
  const std::string final = JoinPath(parent, name);
  const std::string temporary = JoinPath(parent, TemporaryName(name));
  std::error_code error;
  std::filesystem::remove_all(temporary, error);
  return WriteAndPublishFolder(temporary, final, record, [&] {
    bool exchanged = false;
    if (Publish(temporary, final, exchanged)) return std::string();
    return "cannot write " + final + ": " + Reason(errno, "the folder could not be renamed");
  });
}

namespace {

// Renames, but never over a name that exists: EEXIST then.
bool RenameUnlessTaken(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without it: a moment in which another writer may come
  // between the check and the rename, which rename() of a folder onto a
  // folder with files refuses all the same.
  struct stat existing;
  if (::lstat(to.c_str(), &existing) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::string WriteNewRunFolder(const std::string& folder, const RunRecord& record, bool& existed) {
  existed = false;
  std::filesystem::path final(folder);
  if (final.filename().empty()) final = final.parent_path();
  std::filesystem::path parent = final.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code error;
  if (std::filesystem::exists(final, error)) {
    existed = true;
    return std::string();
  }
  std::filesystem::create_directories(parent, error);
  if (error) return "cannot write to " + folder + ": " + error.message();
  ClearLeftovers(parent.string());
  const std::string temporary = JoinPath(parent.string(), TemporaryName(final.filename().string()));
  return WriteAndPublishFolder(temporary, folder, record, [&] {
    // Never over a folder that appeared meanwhile: its writer decides.
    if (RenameAllowed(temporary, final.string()) && RenameUnlessTaken(temporary, final.string()))
      return std::string();
    if (errno == EEXIST || errno == ENOTEMPTY) {
      existed = true;
      return std::string();
    }
    return "cannot write " + folder + ": " + Reason(errno, "the folder could not be renamed");
  });
}

namespace {

bool ProcessIsGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Whether a name in an output folder is a temporary that a process of this
// host, now gone, left behind (killed before it could remove it).
bool IsLeftover(const std::string& name, const std::string& host) {
  const size_t marker = name.rfind(kPartialMarker);
  if (name.empty() || name[0] != '.' || marker == std::string::npos) return false;
  const std::string owner = name.substr(marker + std::strlen(kPartialMarker));
  const size_t dash = owner.rfind('-');
  if (dash == std::string::npos || owner.substr(0, dash) != host) return false;
  const std::string digits = owner.substr(dash + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
      digits.size() > 9)
    return false;
  return ProcessIsGone(static_cast<pid_t>(std::stol(digits)));
}

}  // namespace

void ClearLeftovers(const std::string& folder) {
  std::error_code error;
  const std::string host = ThisHost();
  std::vector<std::filesystem::path> leftovers;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    if (IsLeftover(it->path().filename().string(), host)) leftovers.push_back(it->path());
  for (const std::filesystem::path& path : leftovers) std::filesystem::remove_all(path, error);
}

namespace {

// The parameters a summary.json in `folder` was made with; null when there
// is none or it cannot be read.
nlohmann::ordered_json ParametersInFolder(const std::filesystem::path& folder) {
  std::ifstream file(folder / "summary.json");
  if (!file) return nullptr;
  const nlohmann::ordered_json summary = nlohmann::ordered_json::parse(file, nullptr, false);
  if (summary.is_discarded() || !summary.is_object() || !summary.contains("parameters"))
    return nullptr;
  return summary["parameters"];
}

}  // namespace

std::string ForeignResultsProblem(const std::string& folder, const RunParameters& parameters) {
  RunRecord current;
  current.parameters = parameters;
  const nlohmann::ordered_json expected = SummaryJson(current)["parameters"];
  std::vector<std::filesystem::path> folders = {folder};
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    if (it->path().filename().string().rfind("pair_", 0) == 0) folders.push_back(it->path());
  for (const std::filesystem::path& candidate : folders) {
    const nlohmann::ordered_json found = ParametersInFolder(candidate);
    if (found.is_null() || found == expected) continue;
    return (candidate / "summary.json").string() +
           " holds results made with other parameters (" + found.dump() + ")";
  }
  return std::string();
}

std::string PrepareOutputFolder(const std::string& folder) {
  std::error_code error;
  const std::filesystem::path path(folder);
  if (std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error))
    return "cannot write to " + folder + ": not a folder";
  std::filesystem::create_directories(path, error);
  if (error) return "cannot write to " + folder + ": " + error.message();
  const std::string probe = JoinPath(folder, TemporaryName("quenby-write-test"));
  const int slot = RegisterPending(probe);
  const std::string reason = WriteText(probe, std::string());
  std::remove(probe.c_str());
  ReleasePending(slot);
  if (!reason.empty()) return "cannot write to " + folder + ": " + reason;
  ClearLeftovers(folder);
  return std::string();
}

PendingFile::PendingFile(const std::string& path) : path_(path) {
  std::filesystem::path final(path);
  std::filesystem::path folder = final.parent_path();
  if (folder.empty()) folder = ".";
  temporary_ = JoinPath(folder.string(), TemporaryName(final.filename().string()));
}

PendingFile::~PendingFile() { Discard(); }

std::string PendingFile::Create() {
  if (created_) return std::string();
  std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  if (std::filesystem::is_directory(path_, error)) return "cannot write " + path_ + ": a folder";
  if (!std::filesystem::is_directory(folder, error))
    return "cannot write " + path_ + ": no folder " + folder.string();
  slot_ = RegisterPending(temporary_);
  errno = 0;
  const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const std::string reason = Reason(errno, "the file cannot be created");
    ReleasePending(slot_);
    slot_ = -1;
    return "cannot write " + path_ + ": " + reason;
  }
  ::close(fd);
  created_ = true;
  ClearLeftovers(folder.string());
  return std::string();
}

std::string PendingFile::Publish() {
  if (!created_) return "cannot write " + path_ + ": nothing was written";
  PublishingSection section;
  bool exchanged = false;
  if (!::Publish(temporary_, path_, exchanged)) {
    const std::string reason = Reason(errno, "the file could not be renamed");
    Discard();
    return "cannot write " + path_ + ": " + reason;
  }
  // After an exchange the temporary name holds the earlier file.
  if (exchanged) std::remove(temporary_.c_str());
  created_ = false;
  ReleasePending(slot_);
  slot_ = -1;
  return std::string();
}

void PendingFile::Discard() {
  if (created_) std::remove(temporary_.c_str());
  created_ = false;
  ReleasePending(slot_);
  slot_ = -1;
}

// Other threads run on while the handler does: a writer may create its next
// file between the unlinks and a folder's rmdir, which then finds the folder
// not empty. The files go again then, a bounded number of times.
void RemovePendingExportFiles() {
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    for (int slot = 0; slot < kPendingSlots; ++slot)
      if (PendingReady(slot, false)) ::unlink(pendingPaths[slot]);
    bool emptied = true;
    for (int slot = 0; slot < kPendingSlots; ++slot)
      if (PendingReady(slot, true) && ::rmdir(pendingPaths[slot]) != 0 && errno == ENOTEMPTY)
        emptied = false;
    if (emptied) return;
  }
}

int PendingExportFileCount() {
  int count = 0;
  for (int slot = 0; slot < kPendingSlots; ++slot) count += pendingState[slot].load() != kSlotFree;
  return count;
}

bool DeferSignalWhilePublishing(int signal) {
  // Set first: a publisher that finishes after the check below raises it.
  deferredSignal = signal;
  int idle = 0;
  return !publishing.compare_exchange_strong(idle, kPublishingClosed) &&
         !(idle & kPublishingClosed);
}

void SetExportRenameHookForTesting(
    std::function<bool(const std::string& from, const std::string& to)> hook) {
  RenameHook() = std::move(hook);
}
