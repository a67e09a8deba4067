// The result writer's failures: every one reported, each with its real reason.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "results/result_files.h"
#include "support/rgb_fixtures.h"
#include "imagefile/png_io.h"
#include "support/test_engine.h"

namespace {

// A file whose writes all succeed and whose close fails, as a full disk or a
// network file system can report only when the file is closed.
std::FILE* FileFailingAtClose() {
  cookie_io_functions_t functions = {};
  functions.write = [](void*, const char*, size_t size) -> ssize_t {
    return static_cast<ssize_t>(size);
  };
  functions.close = [](void*) {
    errno = ENOSPC;
    return -1;
  };
  return fopencookie(nullptr, "w", functions);
}

// A full-frame run of a real pair's record, with every file's content.
RunRecord RecordOfPair(int width, int height, const RunParameters& parameters) {
  const RgbImage image1 = NoiseRgb(width, height, 7);
  const RgbImage image2 = ShiftedRgb(image1, 2, -1);
  RunImages images(width, height, image1.pixels, image2.pixels);
  RunRequests requests;
  requests.plotVectors = true;
  requests.countWork = true;
  FrameRun run;
  RunFullFrame(TestEngine(), images.View(), parameters, requests, &run);
  EXPECT_EQ(run.failure, "");
  return RecordOfRun(std::move(images), parameters, std::move(run), ImageSource{"a.png", -1},
                     ImageSource{"b.png", -1}, true);
}

RunParameters Parameters(int block, int range) {
  RunParameters parameters;
  parameters.blockSize = block;
  parameters.searchRange = range;
  return parameters;
}

// Names and sizes of the files in a folder.
std::map<std::string, uintmax_t> FilesIn(const std::string& folder) {
  std::map<std::string, uintmax_t> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename().string()] = entry.is_regular_file() ? entry.file_size() : 0;
  return files;
}

}  // namespace

TEST(Export, PngWhoseCloseFailsIsNotWritten) {
  std::FILE* file = FileFailingAtClose();
  ASSERT_NE(file, nullptr);
  std::string reason;
  EXPECT_FALSE(write_png_rgb_and_close(file, NoiseRgb(16, 16, 1), &reason));
  EXPECT_EQ(reason, std::strerror(ENOSPC));
}

TEST(Export, EveryFailureGivesItsRealReason) {
  const std::string folder = TempPath("reasons");
  ASSERT_EQ(PrepareOutputFolder(folder), "");
  const std::vector<unsigned char> image(16 * 16 * 3, 100);
  RunRecord record;
  record.width = 16;
  record.height = 16;
  record.prediction = image;
  record.error = image;
  // No run: there is no field to draw. No system call failed, so errno says
  // nothing ("Success" once) about it.
  errno = 0;
  const std::string problem = WriteRunFiles(folder, record);
  EXPECT_EQ(problem, "cannot write " + folder + "/vectors.png: there is no field to draw");
  EXPECT_TRUE(FilesBelow(folder).empty());

  std::string reason;
  EXPECT_FALSE(write_png_rgb(folder + "/absent/x.png", NoiseRgb(4, 4, 1), &reason));
  EXPECT_EQ(reason, std::strerror(ENOENT));
  EXPECT_FALSE(write_png_rgb(folder + "/empty.png", RgbImage(), &reason));
  EXPECT_EQ(reason, "the image has no pixels or the wrong number of them");
  // libpng's own complaint comes back as the reason, and is not printed.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(write_png_rgb("/dev/full", NoiseRgb(64, 64, 2), &reason));
  EXPECT_EQ(reason, std::strerror(ENOSPC));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// summary.json names each image by its file; a frame of a clip also by its
// number, which is never part of the path.
TEST(Export, ClipFrameIsItsFileAndItsNumber) {
  const std::string clip = WriteFile("split clip.mkv", "not read");
  const std::string lookalike = WriteFile("named frame 7", "an image file named like a frame");
  struct Case {
    std::string name;
    std::string path;
    int frame;
  };
  const Case cases[] = {
      {ClipFrameName(clip, 0), clip, 0},
      {ClipFrameName(clip, 12), clip, 12},
      {lookalike, lookalike, -1},                        // the file itself exists
      {ClipFrameName(clip + ".absent", 3), ClipFrameName(clip + ".absent", 3), -1},
      {clip + " frame 03", clip + " frame 03", -1},      // not a number ClipFrameName writes
      {clip + " frame -1", clip + " frame -1", -1},
      {clip, clip, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    int frame = -1;
    EXPECT_EQ(SplitClipFrameName(c.name, path, frame), c.frame >= 0);
    const FrameRun run;
    const RunRecord record = RecordOfRun(PipelineBuffers(), RunParameters(), run,
                                         SourceOfName(c.name), ImageSource{clip, 1}, false);
    const nlohmann::ordered_json summary = SummaryJson(record);
    EXPECT_EQ(summary["image1"]["path"], c.path);
    EXPECT_EQ(summary["image1"].contains("frame"), c.frame >= 0);
    if (c.frame >= 0) {
      EXPECT_EQ(summary["image1"]["frame"], c.frame);
    }
    EXPECT_EQ(summary["image2"]["path"], clip);
    EXPECT_EQ(summary["image2"]["frame"], 1);
  }
}

// The viewer and the batch tool say where each image comes from: a file
// whose name reads like a clip's frame stays that file, clip or not.
TEST(Export, GivenSourcesAreKeptAsTheyAre) {
  const std::string clip = WriteFile("given clip.mkv", "not read");
  const FrameRun run;
  const RunRecord record =
      RecordOfRun(PipelineBuffers(), RunParameters(), run, ImageSource{ClipFrameName(clip, 2), -1},
                  ImageSource{clip, 0}, false);
  const nlohmann::ordered_json summary = SummaryJson(record);
  EXPECT_EQ(summary["image1"]["path"], ClipFrameName(clip, 2));
  EXPECT_FALSE(summary["image1"].contains("frame"));
  EXPECT_EQ(summary["image2"]["path"], clip);
  EXPECT_EQ(summary["image2"]["frame"], 0);
  EXPECT_EQ(SourceName(ImageSource{clip, 0}), ClipFrameName(clip, 0));
  EXPECT_EQ(SourceName(ImageSource{clip, -1}), clip);
}

// A pair's folder takes its name only once it holds every file, whole: the
// rename is the moment a reader can see it.
TEST(Export, PairFolderIsWholeWhenItTakesItsName) {
  const std::string parent = TempPath("whole at rename");
  ASSERT_EQ(PrepareOutputFolder(parent), "");
  const RunRecord record = RecordOfPair(48, 40, Parameters(8, 4));
  std::map<std::string, uintmax_t> atRename;
  int folderRenames = 0;
  SetExportRenameHookForTesting([&](const std::string& from, const std::string&) {
    struct stat info = {};
    if (::stat(from.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      ++folderRenames;
      atRename = FilesIn(from);
    }
    return true;
  });
  const std::string problem = WriteRunFolder(parent, "pair_000000", record);
  SetExportRenameHookForTesting(nullptr);
  ASSERT_EQ(problem, "");
  ASSERT_EQ(folderRenames, 1);
  EXPECT_EQ(atRename, FilesIn(parent + "/pair_000000"));
  EXPECT_EQ(atRename.size(), RunFileNames().size());
  for (const auto& [name, size] : atRename) EXPECT_GT(size, 0u) << name;
}

// Exports on several threads at once (Python's export from threads, a
// sequence writing while the next pair runs) each publish whole results
// and leave no temporary behind.
TEST(Export, ThreadsExportingAtOnceEachWriteWholeResults) {
  const std::string parent = TempPath("threads exporting");
  ASSERT_EQ(PrepareOutputFolder(parent), "");
  const RunRecord record = RecordOfPair(32, 32, Parameters(8, 2));
  const auto exportMany = [&](int thread) {
    for (int i = 0; i < 6; ++i) {
      const std::string name = "pair_" + std::to_string(thread) + "_" + std::to_string(i);
      EXPECT_EQ(WriteRunFolder(parent, name, record), "");
      EXPECT_EQ(WriteRunFiles(parent + "/" + name, record), "");
      EXPECT_EQ(WriteRunFiles(parent, record), "");
    }
  };
  std::thread first(exportMany, 0), second(exportMany, 1), third(exportMany, 2);
  first.join();
  second.join();
  third.join();
  EXPECT_EQ(PendingExportFileCount(), 0);
  const std::map<std::string, uintmax_t> top = FilesIn(parent);
  for (const auto& [name, size] : top) EXPECT_NE(name[0], '.') << "a temporary stayed: " << name;
  for (int thread = 0; thread < 3; ++thread)
    for (int i = 0; i < 6; ++i) {
      const std::string folder =
          parent + "/pair_" + std::to_string(thread) + "_" + std::to_string(i);
      EXPECT_EQ(FilesIn(folder).size(), RunFileNames().size()) << folder;
    }
}

// One policy for every front end: results of other parameters in a folder
// are named, results of the same parameters are not.
TEST(Export, ForeignResultsAreNamedWithTheirParameters) {
  const std::string folder = TempPath("foreign results");
  ASSERT_EQ(PrepareOutputFolder(folder), "");
  EXPECT_EQ(ForeignResultsProblem(folder, Parameters(8, 4)), "");
  ASSERT_EQ(WriteRunFolder(folder, "pair_000003", RecordOfPair(32, 32, Parameters(8, 4))), "");
  EXPECT_EQ(ForeignResultsProblem(folder, Parameters(8, 4)), "");
  const std::string problem = ForeignResultsProblem(folder, Parameters(8, 2));
  EXPECT_NE(problem.find(folder + "/pair_000003/summary.json holds results made with other "
                         "parameters"),
            std::string::npos)
      << problem;
  EXPECT_NE(problem.find("\"range\":4"), std::string::npos) << problem;
}

// Once a signal's handler goes on to remove the temporary files, no other
// thread gives a folder its name: a child process closes publishing as the
// batch tool's handler does, then tries to write a pair folder; the folder
// never appears, and the child waits for the end the signal brings.
TEST(Export, NoFolderTakesItsNameOnceASignalClosedPublishing) {
  const std::string parent = TempPath("closed publishing");
  ASSERT_EQ(PrepareOutputFolder(parent), "");
  const RunRecord record = RecordOfPair(32, 32, Parameters(8, 2));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (DeferSignalWhilePublishing(SIGTERM)) ::_exit(3);  // nothing was publishing
    WriteRunFolder(parent, "pair_000000", record);
    ::_exit(4);  // it named the folder
  }
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended = ::waitpid(child, &status, WNOHANG) == child;
  }
  EXPECT_FALSE(ended) << "the child ended with status " << WEXITSTATUS(status);
  EXPECT_FALSE(std::filesystem::exists(parent + "/pair_000000"));
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
}
