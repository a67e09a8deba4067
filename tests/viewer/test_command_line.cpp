// The viewer's options: -b and -r preset the combo boxes and the first run,
// --size gives a raw clip its frame size; refusals carry quenby-batch's
// messages, or say what the combo boxes offer. SetParameters, which the
// combo boxes and the command line both go through.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/menu.h>

#include "batch/batch.h"
#include "viewer/app.h"
#include "viewer/canvas.h"
#include "viewer/frame.h"
#include "viewer_test_support.h"

namespace {

// Compared character for character, trailing newline included: refusals must end in exactly this
// text, so any change to the viewer's usage line has to be made here as well.
const std::string kUsage = "usage: quenby [-b B] [-r R] [--size WxH] [IMAGE1 [IMAGE2] | CLIP]\n";

// What one ParseCommandLine call leaves behind. The request matters after a refusal too, because
// its exitStatus is then what the tests read.
struct Parsed {
  bool accepted;
  CommandLineRequest request;
  std::string out;
  std::string err;
};

// Runs the parser with both standard streams captured. GoogleTest allows one capture per stream at
// a time, so both are collected before returning; an early return between start and collection
// would break the next Parse call.
Parsed Parse(const std::vector<std::string>& arguments) {
  Parsed parsed;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  parsed.accepted = ParseCommandLine(arguments, &parsed.request);
  parsed.err = testing::internal::GetCapturedStderr();
  parsed.out = testing::internal::GetCapturedStdout();
  return parsed;
}

// quenby-batch's message for these arguments: its first line, without the
// program's name.
std::string BatchMessage(const std::vector<std::string>& arguments) {
  // RunBatch writes into these local streams, not the process's stderr, so its text can't mix with
  // what Parse captures. The checks here are EXPECT because ASSERT can't be used in a function
  // that returns a value.
  std::ostringstream out, err;
  EXPECT_EQ(RunBatch(arguments, out, err, false), kBatchBadInput);
  const std::string text = err.str();
  const std::string prefix = "quenby-batch: ";
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  // The length is counted from the end of the prefix, not from the start of the text. The prefix
  // has 14 characters, so for "quenby-batch: bad\n" the newline is at 17 and 17 - 14 = 3
  // characters, "bad", are returned.
  return text.substr(prefix.size(), text.find('\n') - prefix.size());
}

}  // namespace

TEST(CommandLine, OptionsGiveTheParametersAndTheRawClipSize) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> paths;
    int block, range, rawWidth, rawHeight;
  };
  // The empty row fixes the defaults, block 8 and range 8 with no raw size. Other rows put options
  // before, between and after the paths, whose order must survive. After "--" nothing is an option
  // any more, so "-b" comes back as a path.
  const std::vector<Case> cases = {
      {{}, {}, 8, 8, 0, 0},
      {{"-b", "16", "-r", "32", "a.png", "b.png"}, {"a.png", "b.png"}, 16, 32, 0, 0},
      {{"a.png", "--block", "64", "b.png", "--range", "128"}, {"a.png", "b.png"}, 64, 128, 0, 0},
      {{"--size", "352x288", "clip.yuv", "-b", "32"}, {"clip.yuv"}, 32, 8, 352, 288},
      {{"-r", "16", "clip.y4m"}, {"clip.y4m"}, 8, 16, 0, 0},
      {{"--", "-b"}, {"-b"}, 8, 8, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Parsed parsed = Parse(c.arguments);
    // ASSERT ends the whole test at the first refused row, since comparing a refused request's
    // fields would only add misleading failures.
    ASSERT_TRUE(parsed.accepted) << parsed.err;
    EXPECT_TRUE(parsed.err.empty()) << parsed.err;
    EXPECT_EQ(parsed.request.imagePaths, c.paths);
    EXPECT_EQ(parsed.request.parameters.blockSize, c.block);
    EXPECT_EQ(parsed.request.parameters.searchRange, c.range);
    EXPECT_EQ(parsed.request.clip.rawWidth, c.rawWidth);
    EXPECT_EQ(parsed.request.clip.rawHeight, c.rawHeight);
  }
}

// Every value quenby-batch refuses is refused in its words; values it
// takes but the combo boxes do not offer are refused with what they offer.
TEST(CommandLine, RefusalsCarryTheBatchToolsMessagesAndStatus2) {
  // The ten-digit numbers guard against wrapping to 32 bits: 4294967304 is 2^32 + 8 and 4294967648
  // is 2^32 + 352, so a parser that cut them down would see an acceptable 8 or 352. The rows with
  // "352x288" and two PNGs, or with an empty method name, are refused although each option has a
  // value.
  const std::vector<std::vector<std::string>> batchRefusals = {
      {"-b", "12", "a.png", "b.png"},         {"-b", "512", "a.png", "b.png"},
      {"-b", "0", "a.png", "b.png"},          {"-r", "1025", "a.png", "b.png"},
      {"-r", "-1", "a.png", "b.png"},         {"--size", "352", "clip.yuv"},
      {"--size", "0x288", "clip.yuv"},        {"--size", "352x288", "a.png", "b.png"},
      {"--size", "352x288x1", "clip.yuv"},    {"--size", "4294967648x288", "clip.yuv"},
      {"-b", "4294967304", "a.png", "b.png"}, {"-r", "4294967304", "a.png", "b.png"},
      {"--method", "fast", "a.png", "b.png"},  {"--method", "", "a.png", "b.png"},
      {"--precision", "eighth", "a.png"},      {"--cost", "sse", "a.png", "b.png"}};
  for (const std::vector<std::string>& arguments : batchRefusals) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const Parsed parsed = Parse(arguments);
    EXPECT_FALSE(parsed.accepted);
    EXPECT_EQ(parsed.request.exitStatus, kUsageExitStatus);
    // The expected text comes from running the batch tool on the same arguments, so rewording a
    // message there needs no edit here, but wording that differs between the two programs fails.
    EXPECT_EQ(parsed.err, "quenby: " + BatchMessage(arguments) + "\n" + kUsage);
    EXPECT_TRUE(parsed.out.empty());
  }

  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string blocks = "the viewer offers the block sizes 8, 16, 32 and 64";
  const std::string ranges = "the viewer offers the search ranges 8, 16, 32, 64 and 128";
  // These values lie within the batch tool's limits, 1 to 256 and 0 to 1024, yet are not in the
  // combo boxes. With both "-b 1" and "-r 0" unsuitable, only the block size is reported. Some
  // rows have no path, so the refusal can't depend on images being given.
  const std::vector<Case> viewerRefusals = {{{"-b", "4", "a.png"}, blocks},
                                            {{"-b", "256"}, blocks},
                                            {{"-b", "1", "-r", "0"}, blocks},
                                            {{"-r", "0", "a.png", "b.png"}, ranges},
                                            {{"-r", "24"}, ranges},
                                            {{"-r", "1024", "-b", "16"}, ranges}};
  for (const Case& c : viewerRefusals) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Parsed parsed = Parse(c.arguments);
    EXPECT_FALSE(parsed.accepted);
    EXPECT_EQ(parsed.request.exitStatus, kUsageExitStatus);
    EXPECT_EQ(parsed.err, "quenby: " + c.message + "\n" + kUsage);
  }

  // What CLI11 itself refuses: unknown options and missing or bad values.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--bogus"}, {"a.png", "-b"}, {"-r", "wide"},
                                             {"--size"}}) {
    // The library's own wording is left unchecked; only the program's prefix, the status and the
    // usage text at the end are fixed.
    SCOPED_TRACE(testing::PrintToString(arguments));
    const Parsed parsed = Parse(arguments);
    EXPECT_FALSE(parsed.accepted);
    EXPECT_EQ(parsed.request.exitStatus, kUsageExitStatus);
    EXPECT_EQ(parsed.err.rfind("quenby: ", 0), 0u) << parsed.err;
    // At least ten characters must precede the usage text: the eight of "quenby: ", one or more of
    // message, and a newline. It is an ASSERT because the subtraction below would wrap on a
    // shorter text.
    ASSERT_GT(parsed.err.size(), kUsage.size() + 9);
    EXPECT_EQ(parsed.err.substr(parsed.err.size() - kUsage.size()), kUsage);
  }
}

TEST(CommandLine, HelpListsTheOptionsAndEndsWithoutAWindow) {
  // Help counts as not accepted, just like a refusal, so the caller must tell them apart by
  // exitStatus: 0 here, kUsageExitStatus there. Its text goes to stdout and stderr stays empty.
  const Parsed parsed = Parse({"--help"});
  EXPECT_FALSE(parsed.accepted);
  EXPECT_EQ(parsed.request.exitStatus, 0);
  EXPECT_TRUE(parsed.err.empty()) << parsed.err;
  for (const char* text : {"-b,--block INT=8", "-r,--range INT=8", "--size", "CLIP", "--method",
                           "--precision", "--cost", "8, 16, 32 and 64", "8, 16, 32, 64 and 128"})
    EXPECT_NE(parsed.out.find(text), std::string::npos) << text << "\n" << parsed.out;
  // The viewer's values, not the batch tool's wider ones.
  for (const char* text : {"1 to 256", "0 to 1024"})
    EXPECT_EQ(parsed.out.find(text), std::string::npos) << text << "\n" << parsed.out;
}

TEST(CommandLine, PresetsTheComboBoxesAndTheFirstRun) {
  // A shift of 20 is found with a range of 32 only.
  const RgbImage image1 = NoiseRgb(96, 64, 51);
  const RgbImage image2 = ShiftedRgb(image1, 20, 0);
  const Parsed parsed = Parse({"-b", "16", "-r", "32", WritePng("preset1.png", image1),
                               WritePng("preset2.png", image2)});
  ASSERT_TRUE(parsed.accepted) << parsed.err;

  MyFrame* frame = NewFrame();
  OpenCommandLineImages(frame, parsed.request);
  // Selections are positions in the offered lists: 16 is at index 1 of 8, 16, 32, 64, and 32 is at
  // index 2 of 8, 16, 32, 64, 128. Inserting a value into either list shifts them.
  EXPECT_EQ(frame->m_blockSizeCombo->GetSelection(), 1);
  EXPECT_EQ(frame->m_searchRangeCombo->GetSelection(), 2);
  EXPECT_EQ(frame->m_blockSizeCombo->GetValue(), "16x16 blocks");
  EXPECT_EQ(frame->m_searchRangeCombo->GetValue(), "+/- 32 search range");
  // The frame and the canvas each hold the parameters, so both are checked, besides the combo
  // boxes; a preset that reached only one would leave the window disagreeing with its picture.
  EXPECT_EQ(frame->m_blockSizeValue, 16);
  EXPECT_EQ(frame->m_searchRangeValue, 32);
  EXPECT_EQ(frame->m_canvas->m_blockSize, 16);
  EXPECT_EQ(frame->m_canvas->m_searchRange, 32);
  EXPECT_EQ(StatusField(frame, 1).rfind("duration = ", 0), 0u);
  EXPECT_EQ(CanvasPrediction(*frame->m_canvas), PredictionOf(image1, image2, 16, 32));
  // Keeps the check above meaningful: if range 16 gave the same prediction, a run that ignored "-r
  // 32" could pass unnoticed.
  EXPECT_NE(PredictionOf(image1, image2, 16, 32), PredictionOf(image1, image2, 16, 16));
  DestroyFrame(frame);
}

TEST(CommandLine, MethodPresetsItsComboBoxAndTheFirstRun) {
  const RgbImage image1 = NoiseRgb(96, 64, 52);
  const RgbImage image2 = ShiftedRgb(image1, 5, 3);
  for (SearchMethod method : {SearchMethod::kExact, SearchMethod::kHexbs}) {
    // One name serves as the option's argument and as the combo box's expected text, so the two
    // spellings can't drift apart.
    const std::string name = SearchMethodName(method);
    SCOPED_TRACE(name);
    const Parsed parsed = Parse({"--method", name, WritePng("method1.png", image1),
                                 WritePng("method2.png", image2)});
    ASSERT_TRUE(parsed.accepted) << parsed.err;
    // Checked before a frame exists, so a failure here points to the parsing and one further down
    // to applying the request.
    EXPECT_EQ(parsed.request.parameters.method, method);
    MyFrame* frame = NewFrame();
    OpenCommandLineImages(frame, parsed.request);
    EXPECT_EQ(frame->m_methodCombo->GetValue(), name);
    EXPECT_EQ(frame->m_canvas->m_method, method);
    // A heuristic's first run is already measured against the exact search.
    EXPECT_EQ(frame->m_canvas->m_methodCheck.empty(), method == SearchMethod::kExact);
    // The comparison has a status field of its own, which must stay empty for the exact search, as
    // there is nothing to compare it with.
    EXPECT_EQ(StatusField(frame, 5).empty(), method == SearchMethod::kExact);
    DestroyFrame(frame);
  }
}

// --precision presets the Precision combo box and --cost View > Cost, as
// quenby-batch's options name them, for the first run.
TEST(CommandLine, PrecisionAndCostPresetTheFirstRun) {
  const RgbImage image1 = NoiseRgb(96, 64, 53);
  const RgbImage image2 = ShiftedRgb(image1, 2, 1);
  const Parsed parsed = Parse({"--precision", "quarter", "--cost", "ssd",
                               WritePng("precision1.png", image1),
                               WritePng("precision2.png", image2)});
  ASSERT_TRUE(parsed.accepted) << parsed.err;
  EXPECT_EQ(parsed.request.parameters.precision, quenby::Precision::quarter);
  EXPECT_EQ(parsed.request.parameters.cost, quenby::Cost::ssd);
  MyFrame* frame = NewFrame();
  OpenCommandLineImages(frame, parsed.request);
  EXPECT_EQ(frame->m_precisionCombo->GetValue(), "quarter pixel");
  EXPECT_TRUE(frame->GetMenuBar()->IsChecked(ID_COST_SSD));
  // Quarter precision stores vectors in quarter pixels, four steps to the pixel, so this shows
  // that the run itself used the option and not just the combo box.
  EXPECT_EQ(frame->m_canvas->m_vectors.stepsPerPixel, 4);
  EXPECT_EQ(frame->m_canvas->ShownCostName(), "SSD");
  DestroyFrame(frame);
}

TEST(Parameters, SetParametersRefusesWhatTheComboBoxesDoNotOffer) {
  const RgbImage image1 = NoiseRgb(64, 64, 52);
  const RgbImage image2 = ShiftedRgb(image1, 3, 2);
  MyFrame* frame = NewFrame();
  ASSERT_TRUE(frame->OpenImage1(WritePng("offer1.png", image1)));
  ASSERT_TRUE(frame->OpenImage2(WritePng("offer2.png", image2)));
  ASSERT_TRUE(frame->SetParameters(32, 16));
  // The picture after an accepted call is the baseline: every refused call below must leave it
  // byte for byte the same.
  const std::vector<unsigned char> shown = CanvasPrediction(*frame->m_canvas);
  EXPECT_EQ(shown, PredictionOf(image1, image2, 32, 16));

  struct Case {
    int block, range;
    const char* message;
  };
  // Two kinds of refusal: 12 and 2000 break the general rules for the parameters, while 4 and 0
  // satisfy them and fail only because the combo boxes lack them. In each row the other value is
  // acceptable, so the message can come from one parameter only.
  for (const Case c : {Case{4, 16, "the viewer offers the block sizes 8, 16, 32 and 64"},
                       Case{12, 16, "the block size must be a power of two from 1 to 256"},
                       Case{32, 2000, "the search range must be from 0 to 1024"},
                       Case{32, 0, "the viewer offers the search ranges 8, 16, 32, 64 and 128"}}) {
    SCOPED_TRACE(testing::Message() << c.block << " " << c.range);
    // Index 0 is block size 8, so the box now disagrees with the 32 in force. Without this step
    // the selection check below would pass even if a refusal never put the box back.
    frame->m_blockSizeCombo->SetSelection(0);  // as a pick does before the handler
    testing::internal::CaptureStderr();
    EXPECT_FALSE(frame->SetParameters(c.block, c.range));
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(frame->m_blockSizeValue, 32);
    EXPECT_EQ(frame->m_searchRangeValue, 16);
    // Index 2 is 32 and index 1 is 16, the values of the last accepted call.
    EXPECT_EQ(frame->m_blockSizeCombo->GetSelection(), 2);
    EXPECT_EQ(frame->m_searchRangeCombo->GetSelection(), 1);
    EXPECT_EQ(CanvasPrediction(*frame->m_canvas), shown);
  }
  DestroyFrame(frame);
}
