// Clips in the viewer (opened, dropped, stepped pair by pair), the export of
// a pair's results against quenby-batch's files, and images or block sizes
// whose runs would not fit in memory.
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/menu.h>

#include "batch/batch.h"
#include "media/media.h"
#include "pipeline/memory_rule.h"
#include "results/folder_lock.h"
#include "support/clip_writer.h"
#include "support/forced_memory.h"
#include "support/oracle.h"
#include "viewer/app.h"
#include "viewer/canvas.h"
#include "pipeline/clip_pairs.h"
#include "viewer/drop_target.h"
#include "viewer/frame.h"
#include "viewer_test_support.h"

namespace fs = std::filesystem;

namespace {

// Copies the bytes out of a smart pointer, so gtest can compare them and a test can keep them
// after the canvas loads something else. The pointer doesn't know its length: size must not exceed
// what was allocated, so callers take it from an image of the size they expect there.
template <typename Buffer>
std::vector<unsigned char> Bytes(const Buffer& buffer, size_t size) {
  return std::vector<unsigned char>(buffer.get(), buffer.get() + size);
}

// A fresh, absent folder for one export.
std::string OutFolder(const std::string& name) {
  // The name may have been used before, by an earlier run or an earlier round of a loop. Old
  // results left there would make an export with other parameters refuse the folder. remove_all
  // does not fail on a path that is absent.
  const std::string path = TempPath("export_" + name);
  fs::remove_all(path);
  return path;
}

// summary.json with its one value that changes from run to run blanked.
std::string WithoutDuration(const std::string& summary) {
  // The pattern needs exactly one space after the colon and then a plain number. If the writer's
  // format drifts from that, nothing matches and the text comes back unchanged, which
  // ExpectSameResults checks for.
  return std::regex_replace(summary, std::regex(R"("duration_s": [-+0-9.eE]+)"),
                            "\"duration_s\": *");
}

// The files of two exports hold the same bytes but for the duration.
void ExpectSameResults(const std::string& viewer, const std::string& batch) {
  // The vectors are compared element by element, so the order counts as well as the names:
  // vectors.png stands before vectors_plain.png because '.' sorts before '_'. A file too many or
  // too few on either side fails here.
  const std::vector<std::string> files = {
      "error.png",   "field.csv",         "prediction.png", "sad.png",
      "summary.json", "vectors.png", "vectors_plain.png", "work.png"};
  EXPECT_EQ(FilesBelow(viewer), files);
  EXPECT_EQ(FilesBelow(batch), files);
  // summary.json is left out of this byte comparison because its duration differs between two
  // runs; it is compared below with that value blanked.
  for (const char* file :
       {"prediction.png", "error.png", "vectors.png", "vectors_plain.png", "sad.png", "work.png",
        "field.csv"}) {
    const std::string bytes = ReadFileBytes(viewer + "/" + file);
    // Two empty strings would compare equal, so the comparison below proves something only if
    // there are bytes to compare.
    EXPECT_FALSE(bytes.empty()) << file;
    EXPECT_EQ(bytes, ReadFileBytes(batch + "/" + file)) << file;
  }
  const std::string summary = ReadFileBytes(viewer + "/summary.json");
  // Shows that a duration was found and blanked. Without this check, a pattern that no longer
  // matches would surface only as a puzzling difference between two timings.
  EXPECT_NE(WithoutDuration(summary), summary);
  EXPECT_EQ(WithoutDuration(summary), WithoutDuration(ReadFileBytes(batch + "/summary.json")));
}

// Runs the batch tool inside the test process, with its output caught in streams, so that its
// error text can be shown when the exit code is not success. The expectation is not fatal: the
// caller goes on and then also reports the files that differ.
void RunBatchOrFail(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  EXPECT_EQ(RunBatch(arguments, out, err, false), kBatchSuccess) << err.str();
}

// Builds the event a top-level window gets before the focused control sees the key, so a test can
// drive the frame's shortcuts without real keyboard focus. The key code is set straight into the
// event's public field.
wxKeyEvent Key(int code) {
  wxKeyEvent key(wxEVT_CHAR_HOOK);
  key.m_keyCode = code;
  return key;
}

// Gives each clip test a frame of its own. gtest calls TearDown even after a failed ASSERT in the
// test body, so the window is destroyed in that case too.
class ClipTest : public testing::Test {
 protected:
  void SetUp() override { frame_ = NewFrame(); }
  void TearDown() override { DestroyFrame(frame_); }
  MyCanvas& canvas() { return *frame_->m_canvas; }

  // The frame shows pair k of these frames of the clip named `name`.
  void ExpectPair(const std::string& name, const std::vector<RgbImage>& frames, int k) {
    // ExpectPair is called many times from loops, so the trace tells which pair a failure belongs
    // to.
    SCOPED_TRACE(testing::Message() << "pair " << k);
    const RgbImage& first = frames[k];
    // Pair k is made of frames k and k + 1, so k may run from 0 to frames.size() - 2: four frames
    // give pairs 0, 1 and 2.
    const RgbImage& second = frames[k + 1];
    const std::string size =
        " (" + std::to_string(first.width) + " x " + std::to_string(first.height) + ")";
    EXPECT_EQ(frame_->m_clipPair, k);
    EXPECT_EQ(StatusField(frame_, 2), name + " #" + std::to_string(k) + size);
    EXPECT_EQ(StatusField(frame_, 3), name + " #" + std::to_string(k + 1) + size);
    // This stops before the pixel comparisons when the canvas holds no image of this width, since
    // Bytes reads as many bytes as the expected frame has, whatever the canvas holds.
    ASSERT_EQ(canvas().m_width1, first.width);
    EXPECT_EQ(Bytes(canvas().m_rgb1, first.pixels.size()), first.pixels);
    EXPECT_EQ(Bytes(canvas().m_rgb2, second.pixels.size()), second.pixels);
    // A run of its own, with the frame's parameters.
    EXPECT_EQ(StatusField(frame_, 1).rfind("duration = ", 0), 0u) << StatusField(frame_, 1);
    // The expected prediction is computed from these two frames with the values the frame holds
    // now. A result left over from the pair shown before, or from earlier parameters, would
    // therefore differ.
    EXPECT_EQ(CanvasPrediction(canvas()), PredictionOf(first, second, frame_->m_blockSizeValue,
                                                       frame_->m_searchRangeValue));
    wxMenuBar* menu = frame_->GetMenuBar();
    EXPECT_EQ(menu->IsEnabled(ID_PREVIOUS_PAIR), k > 0);
    // The next pair needs frames k + 1 and k + 2. With four frames, k = 1 gives 3 < 4 and the item
    // is enabled; k = 2 gives 4 < 4 and it is not.
    EXPECT_EQ(menu->IsEnabled(ID_NEXT_PAIR), k + 2 < static_cast<int>(frames.size()));
  }

  MyFrame* frame_ = nullptr;
};

}  // namespace

TEST_F(ClipTest, AClipWrittenByTheTestStepsThroughItsPairs) {
  const std::vector<RgbImage> frames = PanningFrames(4, 64, 48);
  const std::string path = TempPath("steps.mkv");
  ASSERT_TRUE(WriteLosslessClip(path, frames));
  ASSERT_TRUE(frame_->OpenClip(wxString::FromUTF8(path), ClipOptions()));
  ExpectPair("steps.mkv", frames, 0);

  // Keys through the frame's key hook, items through the menu's events;
  // a step past either end changes nothing.
  enum How { kPageDown, kPageUp, kNextItem, kPreviousItem };
  struct Step {
    How how;
    int pair;
  };
  // Four frames make pairs 0 to 2. The steps go up to 2, try to pass it once by key and once by
  // menu, come down to 0, try to pass that both ways too, and end on pair 1, which leaves room for
  // the StepClip(1) after the loop.
  for (const Step step : {Step{kPageDown, 1}, Step{kNextItem, 2}, Step{kPageDown, 2},
                          Step{kNextItem, 2}, Step{kPageUp, 1}, Step{kPreviousItem, 0},
                          Step{kPageUp, 0}, Step{kPreviousItem, 0}, Step{kPageDown, 1}}) {
    if (step.how == kPageDown || step.how == kPageUp) {
      wxKeyEvent key = Key(step.how == kPageDown ? WXK_PAGEDOWN : WXK_PAGEUP);
      // The event goes straight into the frame's handlers and is dealt with before the call
      // returns, so no event loop has to run before the check.
      frame_->ProcessWindowEvent(key);
    } else {
      // An event made by hand arrives even when the menu item is disabled. At either end of the
      // clip it is thus the handler that has to ignore the step, not the greyed item.
      wxCommandEvent item(wxEVT_MENU, step.how == kNextItem ? ID_NEXT_PAIR : ID_PREVIOUS_PAIR);
      frame_->ProcessWindowEvent(item);
    }
    ExpectPair("steps.mkv", frames, step.pair);
  }

  // Steps run with the parameters chosen meanwhile.
  ASSERT_TRUE(frame_->SetParameters(16, 16));
  // ExpectPair reads block size and range from the frame, so the prediction of pair 2 is checked
  // against a search with 16 and 16.
  ASSERT_TRUE(frame_->StepClip(1));
  ExpectPair("steps.mkv", frames, 2);
}

TEST_F(ClipTest, TheClipDialogOffersClipsAndTheFolderFollowsTheClip) {
  // A wildcard is a list of description and pattern pairs joined by '|', so two filters give four
  // parts. The '\0' turns off wxSplit's escape character, which is a backslash by default.
  const wxArrayString parts = wxSplit(ClipFileWildcard(), '|', '\0');
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], "All files (*.*)");
  EXPECT_EQ(parts[1], "*.*");
  EXPECT_TRUE(parts[2].StartsWith("Clips (")) << parts[2];
  for (const char* extension : {"*.y4m", "*.yuv", "*.mp4", "*.mkv"})
    EXPECT_NE(parts[3].Find(extension), wxNOT_FOUND) << extension;

  const std::string folder = TempPath("clips");
  // If the folder is still there from an earlier run, create_directory just returns false, so its
  // result is not checked.
  fs::create_directory(folder);
  ASSERT_TRUE(WriteLosslessClip(folder + "/in_folder.mkv", PanningFrames(2, 16, 16)));
  ASSERT_TRUE(frame_->OpenClip(wxString::FromUTF8(folder + "/in_folder.mkv"), ClipOptions()));
  // The expected folder has neither the file name nor a trailing separator.
  EXPECT_EQ(frame_->m_lastFolder, wxString::FromUTF8(folder));
}

TEST_F(ClipTest, ARawClipNeedsItsSizeAndShowsTheDecodersFrames) {
  const int width = 32, height = 16;
  // In 4:2:0 video a frame has one luma byte per pixel and two chroma planes of a quarter of that
  // size: 32 x 16 gives 512 + 128 + 128 = 768 bytes.
  const size_t frameBytes = width * height * 3 / 2;
  std::string bytes;
  // The modulo and the offset keep each byte between 16 and 235. The term k * 40 makes the frames
  // differ: their first bytes are 16, 56 and 96.
  for (int k = 0; k < 3; ++k)
    for (size_t i = 0; i < frameBytes; ++i)
      bytes += static_cast<char>((i * 7 + k * 40 + (i / width) * 3) % 220 + 16);
  const std::string path = WriteFile("steps.yuv", bytes);

  testing::internal::CaptureStderr();
  // A raw file has no header to read a size from, and the default options name none, so opening
  // must fail with that reason.
  EXPECT_FALSE(frame_->OpenClip(wxString::FromUTF8(path), ClipOptions()));
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("quenby: cannot open " + path + ": " +
                         MediaFailureText(MediaFailure::kNeedsSize)),
            std::string::npos)
      << message;
  EXPECT_EQ(frame_->m_clip, nullptr);
  EXPECT_FALSE(frame_->m_image1Loaded);

  // The frames are those the pipeline's clip reader gives.
  ClipReader reader;
  // The reader opens the file with the same size the viewer gets below. Its frames serve as the
  // reference, so the test need not repeat the conversion to RGB.
  ASSERT_EQ(reader.Open(path, ClipOptions{width, height}, nullptr), MediaFailure::kNone);
  std::vector<RgbImage> frames(3);
  for (int k = 0; k < 3; ++k) {
    RgbFrame frame;
    ASSERT_EQ(reader.ReadFrame(k, frame), MediaFailure::kNone);
    frames[k] = RgbImage{frame.width, frame.height, frame.pixels};
  }
  // If the frames were equal, a viewer stuck on the first one would still pass the pixel checks of
  // ExpectPair.
  ASSERT_NE(frames[0].pixels, frames[1].pixels);

  // The size from the command line, as --size gives it.
  CommandLineRequest request;
  request.imagePaths = {path};
  request.clip = ClipOptions{width, height};
  OpenCommandLineImages(frame_, request);
  ASSERT_NE(frame_->m_clip, nullptr);
  ExpectPair("steps.yuv", frames, 0);
  ASSERT_TRUE(frame_->StepClip(1));
  ExpectPair("steps.yuv", frames, 1);
  // Three frames make two pairs, so from pair 1 there is nowhere to go: StepClip returns false and
  // the pair stays as it was.
  EXPECT_FALSE(frame_->StepClip(1));
  ExpectPair("steps.yuv", frames, 1);
}

TEST_F(ClipTest, OneFrameIsNoClipButAnImage) {
  const RgbImage only = NoiseRgb(40, 24, 61);
  const std::string path = TempPath("single.mkv");
  ASSERT_TRUE(WriteLosslessClip(path, {only}));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(frame_->OpenClip(wxString::FromUTF8(path), ClipOptions()));
  const std::string message = testing::internal::GetCapturedStderr();
  // The message gives the frame count as well as the rule, so the user can tell a one-frame file
  // from one that cannot be decoded.
  EXPECT_NE(message.find("quenby: cannot open " + path +
                         ": it has 1 frame: a clip needs at least two"),
            std::string::npos)
      << message;
  EXPECT_FALSE(frame_->m_image1Loaded);

  // Alone on the command line or dropped, it opens as an image.
  ASSERT_TRUE(frame_->OpenClipOrImage1(wxString::FromUTF8(path)));
  EXPECT_EQ(frame_->m_clip, nullptr);
  EXPECT_TRUE(frame_->m_image1Loaded);
  EXPECT_FALSE(frame_->m_image2Loaded);
  // The label has no "#0": only images taken from a clip carry a frame number.
  EXPECT_EQ(StatusField(frame_, 2), "single.mkv (40 x 24)");
  EXPECT_EQ(Bytes(canvas().m_rgb1, only.pixels.size()), only.pixels);
  // Image 1 is loaded and image 2 is not, so the dropped file fills the empty second place, as
  // status field 3 shows.
  ASSERT_TRUE(frame_->OpenDroppedFiles({wxString::FromUTF8(path)}));
  EXPECT_EQ(frame_->m_clip, nullptr);
  EXPECT_EQ(StatusField(frame_, 3), "single.mkv (40 x 24)");
}

TEST_F(ClipTest, DroppedOrNamedOnTheCommandLineAClipOpensAsAClip) {
  const std::vector<RgbImage> frames = PanningFrames(3, 48, 32);
  const std::string path = TempPath("dropped.mkv");
  ASSERT_TRUE(WriteLosslessClip(path, frames));
  const RgbImage image = NoiseRgb(48, 32, 62);
  const std::string png = WritePng("beside_the_clip.png", image);

  // Over image 1 alone, where an image would become image 2.
  ASSERT_TRUE(frame_->OpenImage1(wxString::FromUTF8(png)));
  ASSERT_TRUE(frame_->OpenDroppedFiles({wxString::FromUTF8(path)}));
  ExpectPair("dropped.mkv", frames, 0);

  // An image file replaces a frame: the clip is closed, the other stays.
  ASSERT_TRUE(frame_->OpenImage1(wxString::FromUTF8(png)));
  EXPECT_EQ(frame_->m_clip, nullptr);
  EXPECT_FALSE(frame_->GetMenuBar()->IsEnabled(ID_NEXT_PAIR));
  EXPECT_FALSE(frame_->StepClip(1));
  EXPECT_EQ(StatusField(frame_, 2), "beside_the_clip.png (48 x 32)");
  // Image 2 keeps its label with the frame number although the clip it came from is closed; its
  // pixels belong to the canvas's pair and no longer need the clip.
  EXPECT_EQ(StatusField(frame_, 3), "dropped.mkv #1 (48 x 32)");

  // The drop target hands the toolkit's list to the same method.
  ImageDropTarget target(frame_);
  wxArrayString names;
  names.Add(wxString::FromUTF8(path));
  ASSERT_TRUE(target.OnDropFiles(0, 0, names));
  ExpectPair("dropped.mkv", frames, 0);
  ASSERT_TRUE(frame_->StepClip(1));
  ExpectPair("dropped.mkv", frames, 1);

  // frame_ already shows the clip, so the command line is tried on a second, empty frame. The
  // fixture knows only frame_, so this one has to be destroyed here.
  MyFrame* other = NewFrame();
  CommandLineRequest request;
  request.imagePaths = {path};
  OpenCommandLineImages(other, request);
  ASSERT_NE(other->m_clip, nullptr);
  EXPECT_EQ(StatusField(other, 2), "dropped.mkv #0 (48 x 32)");
  EXPECT_EQ(StatusField(other, 3), "dropped.mkv #1 (48 x 32)");
  DestroyFrame(other);
}

TEST_F(ClipTest, AClipThatCannotBeOpenedChangesNothing) {
  const std::vector<RgbImage> frames = PanningFrames(3, 32, 32);
  const std::string path = TempPath("kept.mkv");
  ASSERT_TRUE(WriteLosslessClip(path, frames));
  ASSERT_TRUE(frame_->OpenClip(wxString::FromUTF8(path), ClipOptions()));
  // The clip is moved off its first pair before the failures, so a failed open that quietly went
  // back to pair 0 would be noticed.
  ASSERT_TRUE(frame_->StepClip(1));
  // This line holds the duration of the last run, so comparing it later also tells whether a
  // failed open started a new search.
  const std::string runLine = StatusField(frame_, 1);

  const std::string large = TempPath("large.mkv");
  ASSERT_TRUE(WriteLosslessClip(large, PanningFrames(2, 320, 240)));
  struct Case {
    std::string path;
    std::string reason;
  };
  // The last reason stops before the amount, so the test does not depend on how the bytes are
  // worded.
  const std::vector<Case> cases = {
      {TempPath("absent.mkv"), "no such file"},
      {WriteFile("text.mkv", "not a clip"), MediaFailureText(MediaFailure::kNotDecodable)},
      {large, std::string(MediaFailureText(MediaFailure::kTooLarge)) + " (320 x 240 needs about "}};
  // Twice the need of a 32 x 32 pair leaves room for the clip that is open, while 320 x 240 has 75
  // times as many pixels and must be refused. The clips are written before the limit is set.
  ForcedMemory memory(RunMemoryBytes(32, 32, 8) * 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(frame_->OpenClip(wxString::FromUTF8(c.path), ClipOptions()));
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("quenby: cannot open " + c.path + ": " + c.reason), std::string::npos)
        << message;
    EXPECT_EQ(frame_->m_clip->Path(), path);
    EXPECT_EQ(StatusField(frame_, 1), runLine);
    ExpectPair("kept.mkv", frames, 1);
  }
}

// --- Export --------------------------------------------------------------------

TEST(Export, FilesEqualTheBatchToolsForTheSamePairAndParameters) {
  const RgbImage image1 = NoiseRgb(100, 70, 63);
  // The second image is the first one shifted by 5 and -3, so there is real motion to find within
  // each range tried below.
  std::vector<std::pair<std::string, std::string>> pairs = {
      {WritePng("export_1.png", image1), WritePng("export_2.png", ShiftedRgb(image1, 5, -3))}};
  const std::string real1 = shared_data_path("foreman_cif_1.png");
  const std::string real2 = shared_data_path("foreman_cif_2.png");
  // The real pair is an extra: where the files are absent, the test still runs on the made one.
  if (fs::exists(real1) && fs::exists(real2)) pairs.push_back({real1, real2});

  struct Setting {
    int block, range;
  };
  for (const auto& [path1, path2] : pairs) {
    MyFrame* frame = NewFrame();
    ASSERT_TRUE(frame->OpenImage1(wxString::FromUTF8(path1)));
    ASSERT_TRUE(frame->OpenImage2(wxString::FromUTF8(path2)));
    // Neither 100 nor 70 is a multiple of 8, 16 or 64, so the files must also agree on how the
    // strips left over at the right and bottom are treated.
    for (const Setting s : {Setting{8, 8}, Setting{16, 32}, Setting{64, 16}}) {
      SCOPED_TRACE(path1 + " B=" + std::to_string(s.block) + " R=" + std::to_string(s.range));
      ASSERT_TRUE(frame->SetParameters(s.block, s.range));
      // A selected block stays selected, and the picture as it was.
      MyCanvas& canvas = *frame->m_canvas;
      Render(canvas, canvas.GetClientSize().x, canvas.GetClientSize().y);  // places the panels
      // The panel positions used here are set by the drawing just before. The point lies one pixel
      // inside the top left corner of the area one panel width from the origin, so it hits block
      // column 0.
      canvas.SelectBlockUnder(canvas.m_originX + canvas.m_panelWidth + 1, canvas.m_originY + 1);
      ASSERT_EQ(canvas.m_blockX, 0);
      const int selectedX = canvas.m_blockX;
      const std::vector<unsigned char> shown = CanvasPrediction(*frame->m_canvas);

      const std::string viewer = OutFolder("viewer");
      ASSERT_TRUE(frame->ExportResults(wxString::FromUTF8(viewer)));
      // ExportResults starts the export and WaitForExport waits for its end and tells whether it
      // succeeded. The files may be read only after that.
      ASSERT_TRUE(frame->WaitForExport());
      EXPECT_EQ(CanvasPrediction(*frame->m_canvas), shown);
      EXPECT_EQ(frame->m_canvas->m_blockX, selectedX);

      const std::string batch = OutFolder("batch");
      RunBatchOrFail({path1, path2, "-b", std::to_string(s.block), "-r",
                      std::to_string(s.range), "--out", batch});
      ExpectSameResults(viewer, batch);
    }
    DestroyFrame(frame);
  }
}

TEST(Export, AHeuristicsFilesEqualTheBatchToolsWithThatMethod) {
  const RgbImage image1 = NoiseRgb(96, 64, 66);
  const std::string path1 = WritePng("export_method_1.png", image1);
  const std::string path2 = WritePng("export_method_2.png", ShiftedRgb(image1, 5, -3));
  MyFrame* frame = NewFrame();
  ASSERT_TRUE(frame->OpenImage1(wxString::FromUTF8(path1)));
  ASSERT_TRUE(frame->OpenImage2(wxString::FromUTF8(path2)));
  ASSERT_TRUE(frame->SetParameters(16, 16));
  frame->SetMethod(SearchMethod::kTss);
  const std::string viewer = OutFolder("method_viewer");
  ASSERT_TRUE(frame->ExportResults(wxString::FromUTF8(viewer)));
  ASSERT_TRUE(frame->WaitForExport());
  const std::string batch = OutFolder("method_batch");
  // Here "tss" is the command line's name for SearchMethod::kTss, and the sizes repeat what
  // SetParameters was given, so both sides run the same search.
  RunBatchOrFail({path1, path2, "-b", "16", "-r", "16", "--method", "tss", "--out", batch});
  ExpectSameResults(viewer, batch);
  DestroyFrame(frame);
}

// One policy everywhere: results that other parameters made are replaced
// only when overwriting is asked for (the handler asks the user).
TEST(Export, ResultsOfOtherParametersAreReplacedOnlyWhenAskedTo) {
  const RgbImage image1 = NoiseRgb(64, 48, 67);
  const std::string path1 = WritePng("export_policy_1.png", image1);
  const std::string path2 = WritePng("export_policy_2.png", ShiftedRgb(image1, 2, 1));
  const std::string folder = OutFolder("policy");
  // Fills the folder with results of range 4. The frame below uses range 8 on the same images and
  // block size, so the range alone makes the parameters differ.
  RunBatchOrFail({path1, path2, "-b", "8", "-r", "4", "--out", folder});
  const std::string before = ReadFileBytes(folder + "/summary.json");
  MyFrame* frame = NewFrame();
  ASSERT_TRUE(frame->OpenImage1(wxString::FromUTF8(path1)));
  ASSERT_TRUE(frame->OpenImage2(wxString::FromUTF8(path2)));
  ASSERT_TRUE(frame->SetParameters(8, 8));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(frame->ExportResults(wxString::FromUTF8(folder)));
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("holds results made with other parameters"), std::string::npos)
      << message;
  // A refused export must leave the old results as they were, not half replaced.
  EXPECT_EQ(ReadFileBytes(folder + "/summary.json"), before);
  ASSERT_TRUE(frame->ExportResults(wxString::FromUTF8(folder), true));
  ASSERT_TRUE(frame->WaitForExport());
  const std::string batch = OutFolder("policy_batch");
  RunBatchOrFail({path1, path2, "-b", "8", "-r", "8", "--out", batch});
  // The file lists are compared too, so files left behind by the replaced results would show up
  // here.
  ExpectSameResults(folder, batch);
  DestroyFrame(frame);
}

// An export holds the folder's lock as quenby-batch does: while another
// writer of other parameters holds it, overwriting or not, nothing is written.
TEST(Export, AFolderAnotherWriterOfOtherParametersHoldsIsRefused) {
  const RgbImage image1 = NoiseRgb(64, 48, 68);
  const std::string path1 = WritePng("export_held_1.png", image1);
  const std::string path2 = WritePng("export_held_2.png", ShiftedRgb(image1, 2, 1));
  const std::string folder = OutFolder("held");
  // The lock is a file inside the folder, so the folder has to exist before Join.
  std::filesystem::create_directories(folder);
  RunParameters other;
  other.searchRange = 4;
  FolderLock held;
  // Join returns an empty string on success and otherwise the reason. The range of 4 set above
  // differs from the frame's 8, and that is what makes the two writers clash.
  ASSERT_EQ(held.Join(folder, other, nullptr), "");
  MyFrame* frame = NewFrame();
  ASSERT_TRUE(frame->OpenImage1(wxString::FromUTF8(path1)));
  ASSERT_TRUE(frame->OpenImage2(wxString::FromUTF8(path2)));
  ASSERT_TRUE(frame->SetParameters(8, 8));
  testing::internal::CaptureStderr();
  // The result is not checked here because the verdict is taken from WaitForExport. Standard error
  // is captured across both calls, so the message is caught whichever of them brings it out.
  frame->ExportResults(wxString::FromUTF8(folder), true);
  EXPECT_FALSE(frame->WaitForExport());
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("another run is writing results made with other parameters"),
            std::string::npos)
      << message;
  EXPECT_EQ(FilesBelow(folder), std::vector<std::string>{kFolderLockName});
  // The same export succeeds once the lock is released, which shows that the lock alone stood in
  // its way.
  held.Release();
  ASSERT_TRUE(frame->ExportResults(wxString::FromUTF8(folder), true));
  ASSERT_TRUE(frame->WaitForExport());
  EXPECT_TRUE(std::filesystem::exists(folder + "/summary.json"));
  DestroyFrame(frame);
}

TEST_F(ClipTest, ExportOfAClipPairEqualsTheBatchToolsPair) {
  const std::vector<RgbImage> frames = PanningFrames(3, 64, 48);
  const std::string path = TempPath("export.mkv");
  ASSERT_TRUE(WriteLosslessClip(path, frames));
  ASSERT_TRUE(frame_->SetParameters(16, 8));
  ASSERT_TRUE(frame_->OpenClip(wxString::FromUTF8(path), ClipOptions()));
  ASSERT_TRUE(frame_->StepClip(1));
  const std::string viewer = OutFolder("clip_viewer");
  ASSERT_TRUE(frame_->ExportResults(wxString::FromUTF8(viewer)));
  ASSERT_TRUE(frame_->WaitForExport());

  const std::string batch = OutFolder("clip_batch");
  // Frames 1 and 2 are the pair the viewer stepped to. For a clip the batch tool writes each pair
  // into a folder of its own, numbered by the pair's first frame, so the comparison looks in
  // pair_000001.
  RunBatchOrFail({path, "--frames", "1:2", "-b", "16", "-r", "8", "--out", batch});
  ExpectSameResults(viewer, batch + "/pair_000001");
}

TEST(Export, RefusedExportsNameTheProblemAndWriteNothing) {
  const std::string a = WritePng("refuse_a.png", NoiseRgb(32, 32, 64));
  const std::string tall = WritePng("refuse_tall.png", NoiseRgb(32, 40, 65));
  const std::string blocker = WriteFile("refuse_blocker", "a file where a folder should be");
  struct Case {
    const char* what;
    std::vector<std::string> images;
    int block;
    std::string folder;
    std::string message;
  };
  // Each case has one thing wrong. The last two load the same image twice, which is a valid pair,
  // so only the block size or the folder can be the cause.
  const std::vector<Case> cases = {
      {"no images", {}, 8, OutFolder("none"), "there are no results before image 1 and image 2"},
      {"image 1 only", {a}, 8, OutFolder("one"), "there are no results before image 1 and image 2"},
      {"different sizes", {a, tall}, 8, OutFolder("sizes"),
       "images of different sizes: " + a + " is 32 x 32, " + tall + " is 32 x 40"},
      {"smaller than a block", {a, a}, 64, OutFolder("small"),
       "the images (32 x 32) are smaller than one block of 64 x 64"},
      {"a file for a folder", {a, a}, 8, blocker, "cannot write to " + blocker + ": not a folder"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MyFrame* frame = NewFrame();
    // The parameters are set while the frame is still empty, so the block of 64 is accepted and is
    // found too large for the 32 x 32 images only when the export is asked for.
    ASSERT_TRUE(frame->SetParameters(c.block, 8));
    for (size_t i = 0; i < c.images.size(); ++i)
      ASSERT_TRUE(i == 0 ? frame->OpenImage1(wxString::FromUTF8(c.images[i]))
                         : frame->OpenImage2(wxString::FromUTF8(c.images[i])));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(frame->ExportResults(wxString::FromUTF8(c.folder)));
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("quenby: cannot export the results to " + c.folder + ": " + c.message),
              std::string::npos)
        << message;
    EXPECT_TRUE(FilesBelow(c.folder).empty());
    DestroyFrame(frame);
  }
  // FilesBelow finds nothing under a plain file, changed or not, so the file's own content is
  // checked here.
  EXPECT_EQ(ReadFileBytes(blocker), "a file where a folder should be");
}

// --- Memory --------------------------------------------------------------------

// The batch tool's rule, with its reason, in the viewer: an image whose run
// would need more memory than there is to spare is refused from its header,
// and the pair shown before stays, with its texts and results.
TEST(Memory, AnImageTooLargeIsRefusedAndThePreviousOneKept) {
  const RgbImage image1 = NoiseRgb(64, 48, 66);
  const std::string path1 = WritePng("memory1.png", image1);
  const std::string path2 = WritePng("memory2.png", ShiftedRgb(image1, 2, 1));
  const std::string huge = WriteFile("memory_huge.png", DeclaringPng(20000, 20000));
  const std::string other = WritePng("memory_other.png", NoiseRgb(64, 48, 67));
  MyFrame* frame = NewFrame();
  ASSERT_TRUE(frame->OpenImage1(wxString::FromUTF8(path1)));
  ASSERT_TRUE(frame->OpenImage2(wxString::FromUTF8(path2)));
  const MyCanvas& canvas = *frame->m_canvas;
  const std::string runLine = StatusField(frame, 1);
  const size_t bytes = image1.pixels.size();
  // These are copies, not references into the canvas, so they still hold the old pair if a refused
  // open should replace the buffers.
  const std::vector<unsigned char> rgb2 = Bytes(canvas.m_rgb2, bytes);
  const std::vector<unsigned char> prediction = CanvasPrediction(canvas);

  struct Case {
    std::string path;
    uint64_t memory;
    std::string size;
  };
  // A plain 64 x 48 image is refused too when a single byte is missing.
  const std::vector<Case> cases = {{huge, 2000000000, "20000 x 20000"},
                                   {other, RunMemoryBytes(64, 48, 8) - 1, "64 x 48"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ForcedMemory memory(c.memory);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(frame->OpenImage2(wxString::FromUTF8(c.path)));
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("quenby: cannot open " + c.path + ": " +
                           MediaFailureText(MediaFailure::kTooLarge) + " (" + c.size +
                           " needs about "),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(" available)"), std::string::npos) << message;
    EXPECT_EQ(StatusField(frame, 3), "memory2.png (64 x 48)");
    EXPECT_EQ(StatusField(frame, 1), runLine);
    EXPECT_EQ(Bytes(canvas.m_rgb2, bytes), rgb2);
    EXPECT_EQ(CanvasPrediction(canvas), prediction);
  }
  {
    // The limit is inclusive: the same file that was refused with one byte less opens when the
    // memory is exactly what the run needs.
    ForcedMemory memory(RunMemoryBytes(64, 48, 8));
    EXPECT_TRUE(frame->OpenImage2(wxString::FromUTF8(other)));
  }
  DestroyFrame(frame);
}

// Larger blocks need more sum-pyramid levels: a block size whose runs would
// not fit is refused, and the combo box goes back to the size in use.
TEST(Memory, ABlockSizeWhoseRunWouldNotFitIsRefused) {
  const RgbImage image1 = NoiseRgb(128, 96, 68);
  MyFrame* frame = NewFrame();
  ASSERT_TRUE(frame->OpenImage1(wxString::FromUTF8(WritePng("fit1.png", image1))));
  ASSERT_TRUE(frame->OpenImage2(wxString::FromUTF8(WritePng("fit2.png", image1))));
  // The test rests on this: with memory for blocks of 8 and no more, blocks of 64 are refused only
  // if they need more.
  ASSERT_GT(RunMemoryBytes(128, 96, 64), RunMemoryBytes(128, 96, 8));
  const std::vector<unsigned char> prediction = CanvasPrediction(*frame->m_canvas);
  ForcedMemory memory(RunMemoryBytes(128, 96, 8));

  // SetSelection sends no event, so the choice a user would make is completed by the event below,
  // which carries the same index. Index 3 stands for 64 and index 0 for 8.
  frame->m_blockSizeCombo->SetSelection(3);
  wxCommandEvent chosen(wxEVT_COMBOBOX, ID_BLOCK_SIZE);
  chosen.SetInt(3);
  testing::internal::CaptureStderr();
  frame->ProcessWindowEvent(chosen);
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("quenby: cannot run with 64 x 64 blocks, +/- 8: " +
                         std::string(MediaFailureText(MediaFailure::kTooLarge)) +
                         " (128 x 96 needs about"),
            std::string::npos)
      << message;
  EXPECT_EQ(frame->m_blockSizeCombo->GetSelection(), 0);
  EXPECT_EQ(frame->m_blockSizeValue, 8);
  // The frame and the canvas each hold a block size, and both must still say 8, or the grid drawn
  // and the next run would disagree.
  EXPECT_EQ(frame->m_canvas->m_blockSize, 8);
  EXPECT_EQ(CanvasPrediction(*frame->m_canvas), prediction);
  // The memory rule takes the image size and the block size but not the range, so a wider range
  // still fits in memory that is just enough for blocks of 8.
  EXPECT_TRUE(frame->SetParameters(8, 16));
  DestroyFrame(frame);
}
