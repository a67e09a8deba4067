// quenby-batch on damaged inputs and failing outputs: a failure is never
// reported as success, and results are whole or absent.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_runner.h"
#include "batch/batch.h"
#include "media/media.h"
#include "results/result_files.h"
#include "support/clip_writer.h"
#include "support/damaged_media.h"
#include "support/rgb_fixtures.h"

namespace fs = std::filesystem;

namespace {

// The "damaged_" prefix is part of the path on disk. OutputsListNamesTheFilesWritten builds such a
// path by hand, so a change here must be made there too.
std::string FreshFolder(const std::string& name) {
  const std::string path = TempPath("damaged_" + name);
  fs::remove_all(path);
  return path;
}

// The order is alphabetical because tests compare this list directly with what FilesBelow returns;
// a new result file has to go in at its sorted place.
const std::vector<std::string> kResultFiles = {
    "error.png",    "field.csv",   "prediction.png",    "sad.png",
    "summary.json", "vectors.png", "vectors_plain.png", "work.png"};

// An empty prefix gives the names of a single pair's export, and "pair_000000/" those of a
// sequence's first pair. The order of kResultFiles is kept, so index i means the same file in
// both.
std::vector<std::string> Prefixed(const std::string& prefix) {
  std::vector<std::string> names;
  for (const std::string& file : kResultFiles) names.push_back(prefix + file);
  return names;
}

// A .y4m clip of three 16 x 16 frames whose middle one lacks 10 bytes.
std::string Y4mWithShortMiddleFrame() {
  // 384 bytes: 256 of luma and two chroma planes of 64 each.
  const size_t frameBytes = 16 * 16 * 3 / 2;
  std::string y4m = "YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420jpeg\n";
  for (size_t k = 0; k < 3; ++k) {
    // The fill value, 60, 100 or 140, remains only in the chroma, since the loop below writes a
    // pattern over the 256 luma bytes.
    std::string frame(frameBytes, static_cast<char>(60 + 40 * k));
    for (size_t i = 0; i < 256; ++i) frame[i] = static_cast<char>((i * 7 + k * 3) & 0xFF);
    // The cut takes chroma bytes only, and the next "FRAME" follows at once, so it comes 10 bytes
    // earlier than the frame size says.
    if (k == 1) frame.resize(frameBytes - 10);
    y4m += "FRAME\n" + frame;
  }
  return y4m;
}

// A stream buffer that refuses every byte, as /dev/full does.
class FullDevice : public std::streambuf {
 protected:
  // Both overrides are needed: single characters arrive through overflow and strings through
  // xsputn. Either refusal makes the ostream set its badbit, which is how a writer can notice the
  // failure.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// A dead process's id: a child that has exited and been waited for.
pid_t GoneProcess() {
  // The child leaves through _exit, so it neither runs the test program's exit handlers nor
  // flushes its copied output buffers. Waiting for it matters as well: until then it is a zombie
  // whose id still counts as a living process.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

std::string Host() {
  // The array starts zeroed and its last byte is not offered to gethostname, so the name ends
  // properly even if it had to be cut.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

}  // namespace

// Strict reading refuses a clip as a whole. The clip with the gap has intact frames 0 and 1, yet
// not even their pair may be written.
TEST(BatchDamage, DamagedInputIsRefusedAndWritesNothing) {
  const std::string good = WritePng("damage_good.png", NoiseRgb(32, 32, 4));
  std::string png = ReadFileBytes(WritePng("damage_source.png", NoiseRgb(32, 32, 5)));
  const size_t crc = png.find("IDAT") + 4 + 0;  // the first IDAT byte; its CRC no longer fits
  // Flipping one bit changes the byte whatever its value was, which a fixed replacement could not
  // promise.
  png[crc] = static_cast<char>(png[crc] ^ 0x40);
  const std::string badCrc = WriteFile("damage_crc.png", png);
  const std::string y4m = WriteFile("damage_short.y4m", Y4mWithShortMiddleFrame());
  const std::string sizes = WriteFile("damage_sizes.png", PicturesChangingSize());
  const std::string gap = WriteFile("damage_gap.mkv", MkvWithMissingFrame(4, 2));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Byte 821 comes from the .y4m layout: the header line has 41 bytes, and each frame has 6 for
  // "FRAME" with its newline and 384 for the picture, so frame 2 should begin at 41 + 2 * 390 =
  // 821.
  const Case cases[] = {
      {{good, badCrc}, "damage_crc.png: damaged: "},
      {{y4m}, "damage_short.y4m: damaged: no FRAME line at byte 821, where frame 2 should begin: "
              "frame 1 is not 384 bytes long"},
      {{sizes}, "damage_sizes.png changes size at frame 2, from 16 x 16 to 24 x 16"},
      {{gap}, "damage_gap.mkv: damaged: 1 frame missing after frame 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const std::string out = FreshFolder("refused");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", out});
    const Outcome result = Batch(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // Nothing may reach standard output either, so a reader of the results cannot take part of a
    // run for a whole one.
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(FilesBelow(out).empty()) << testing::PrintToString(FilesBelow(out));
  }
}

TEST(BatchDamage, LenientClipLeavesOutThePairsAcrossAGap) {
  // One of five frames is gone, so four are read and could form pairs 0, 1 and 2. Pair 1 would
  // join the frames on both sides of the gap and is left out, which leaves two.
  const std::string gap = WriteFile("lenient_gap.mkv", MkvWithMissingFrame(5, 2));
  const std::string out = FreshFolder("lenient");
  const Outcome text = Batch({gap, "--lenient", "-b", "4", "--out", out});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.err.find("warning: " + gap + ": 1 frame missing after frame 1; pair 1 left out"),
            std::string::npos)
      << text.err;
  EXPECT_EQ(text.out.find("pair 1:"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("over 2 pairs"), std::string::npos) << text.out;
  // The pairs after the gap keep their numbers: the folder of pair 2 exists, and there is none for
  // pair 1.
  EXPECT_TRUE(fs::exists(fs::path(out) / "pair_000002"));
  EXPECT_FALSE(fs::exists(fs::path(out) / "pair_000001"));

  const Outcome json = Batch({gap, "--lenient", "-b", "4", "--format", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json document = nlohmann::json::parse(json.out);
  ASSERT_EQ(document["gaps"].size(), 1u);
  EXPECT_EQ(document["gaps"][0]["after_frame"], 1);
  EXPECT_EQ(document["gaps"][0]["missing_frames"], 1);
  EXPECT_EQ(document["pairs"].size(), 2u);

  // Two still pictures are not a clip, so --lenient with them is refused instead of being ignored.
  EXPECT_EQ(Batch({WritePng("lenient_a.png", NoiseRgb(8, 8, 1)),
                   WritePng("lenient_b.png", NoiseRgb(8, 8, 2)), "--lenient"})
                .status,
            2);
}

// The frames a lenient read leaves out, with their count, so that none is
// lost without a word.
struct LenientRead {
  int decoded = 0;
  int64_t missing = 0;
};

// This reads the clip with ClipReader itself, so the counts can be held against what a batch run
// reports. If the clip cannot be opened both counts stay 0, and the caller's check of their sum
// fails.
LenientRead ReadLeniently(const std::string& path) {
  ClipReader clip;
  ClipOptions options;
  options.lenient = true;
  LenientRead read;
  if (clip.Open(path, options, nullptr) != MediaFailure::kNone) return read;
  read.decoded = clip.FrameCount();
  for (const ClipGap& gap : clip.Gaps()) read.missing += gap.missingFrames;
  return read;
}

// The office clip beside the checkout, 400 bytes garbled at byte 60,000;
// empty when the clip is not there.
std::string GarbledOfficeClip() {
  const std::string office = "/work/shared/data/office_720p.264";
  if (!fs::exists(office)) return std::string();
  std::string bytes = ReadFileBytes(office);
  // The loop below writes up to byte 60,399, so a shorter file has to be turned away first.
  if (bytes.size() < 60400) return std::string();
  // The values follow from the position alone, so every run damages the clip in the same way.
  for (size_t at = 60000; at < 60400; ++at) bytes[at] = static_cast<char>(at * 37 % 251);
  return WriteFile("office_garbled.264", bytes);
}

TEST(BatchDamage, LenientClipNamesThePicturesItCouldNotDecode) {
  struct Case {
    std::string name;
    std::string path;
    int frames;  // pictures the stream was made of
  };
  std::vector<Case> cases;
  // An empty string means that the stream could not be made; the test is then skipped instead of
  // passing without having checked anything.
  const std::string garbled = H264WithGarbledPicture(12, 6);
  if (garbled.empty()) GTEST_SKIP() << "FFmpeg cannot encode H.264 here";
  cases.push_back({"synthetic", WriteFile("lenient_garbled.264", garbled), 12});
  const std::string office = GarbledOfficeClip();
  // The second clip is optional: without it the synthetic one still runs.
  if (!office.empty()) cases.push_back({"office", office, 19});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LenientRead read = ReadLeniently(c.path);
    EXPECT_LT(read.decoded, c.frames);
    // Decoded and missing pictures must add up to what the stream was made of, so a picture lost
    // without being counted fails here.
    EXPECT_EQ(read.decoded + read.missing, c.frames);

    const Outcome json = Batch({c.path, "-b", "16", "-r", "4", "--lenient", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json document = nlohmann::json::parse(json.out);
    ASSERT_FALSE(document["gaps"].empty());
    int64_t missing = 0;
    for (const nlohmann::json& gap : document["gaps"]) {
      missing += gap["missing_frames"].get<int64_t>();
      const std::string reason = gap["reason"];
      EXPECT_NE(reason.find("missing after frame " + std::to_string(gap["after_frame"].get<int>())),
                std::string::npos)
          << reason;
      // The reason in the JSON has to appear word for word in the warning, so both outputs tell
      // the same story.
      EXPECT_NE(json.err.find("warning: " + c.path + ": " + reason), std::string::npos) << json.err;
      // No pair spans the gap.
      for (const nlohmann::json& pair : document["pairs"]) EXPECT_NE(pair["pair"], gap["after_frame"]);
    }
    EXPECT_EQ(missing, read.missing);
    // n frames have n - 1 neighbouring pairs, and each gap takes one of them away. With 11 frames
    // decoded and one gap, 9 pairs remain, and 9 + 1 + 1 = 11.
    EXPECT_EQ(document["pairs"].size() + document["gaps"].size() + 1,
              static_cast<size_t>(read.decoded));

    // Without --lenient the same clip is refused, so leaving pictures out is something the user
    // has to ask for.
    const Outcome strict = Batch({c.path, "-b", "16", "-r", "4"});
    EXPECT_EQ(strict.status, 2);
    EXPECT_NE(strict.err.find("damaged"), std::string::npos) << strict.err;
  }
}

TEST(BatchDamage, StandardOutputThatCannotBeWrittenFailsTheRun) {
  const std::string a = WritePng("stdout_a.png", NoiseRgb(32, 32, 6));
  FullDevice full;
  std::ostream out(&full);
  std::ostringstream err;
  // The three argument lists cover the text of a pair, the JSON and the text of a sequence, each
  // of which has to notice the failed write.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{a, a}, {a, a, "--format", "json"}, {"--sequence", a, a, a}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    // A stream keeps its error state. Without clear() the second run would start on a stream that
    // had already failed, and its own writing would not be tested.
    out.clear();
    err.str("");
    // RunBatch is called directly because Batch() supplies string streams, which accept
    // everything.
    EXPECT_EQ(RunBatch(args, out, err, false), 1);
    EXPECT_NE(err.str().find("cannot write to standard output"), std::string::npos) << err.str();
  }
}

TEST(BatchDamage, PairFolderAppearsWholeAtEveryRename) {
  const std::vector<std::string> frames = {WritePng("whole_0.png", NoiseRgb(32, 32, 1)),
                                           WritePng("whole_1.png", NoiseRgb(32, 32, 2))};
  const std::string out = FreshFolder("whole");
  const fs::path pair = fs::path(out) / "pair_000000";
  int renames = 0;
  std::vector<std::string> partial;
  // The hook looks at the pair folder at each rename: it may be absent or hold the full set of
  // files, but nothing in between. Returning true lets the rename go ahead.
  const auto check = [&](const std::string&, const std::string&) {
    ++renames;
    if (fs::exists(pair) && FilesBelow(pair.string()) != kResultFiles)
      partial.push_back(testing::PrintToString(FilesBelow(pair.string())));
    return true;
  };
  SetExportRenameHookForTesting(check);
  const Outcome first = Batch({"--sequence", frames[0], frames[1], "--out", out});
  // The second run uses another block size and replaces the first one's folder, which is the
  // harder case: old and new files must not be seen mixed.
  const Outcome again =
      Batch({"--sequence", frames[0], frames[1], "-b", "16", "--out", out, "--overwrite"});
  SetExportRenameHookForTesting(nullptr);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(renames, 4);  // each run: the pair folder, then sequence.csv
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(partial.empty()) << partial.front();
  EXPECT_EQ(FilesBelow(pair.string()), kResultFiles);
  EXPECT_EQ(nlohmann::json::parse(ReadFileBytes((pair / "summary.json").string()))["parameters"]
                                 ["block"],
            16);
}

TEST(BatchDamage, FailedRenameKeepsThePreviousResults) {
  // Both pictures come from the same noise seed, so the second is a shifted copy of the first.
  const std::string a = WritePng("rollback_a.png", NoiseRgb(32, 32, 7));
  const std::string b = WritePng("rollback_b.png", ShiftedRgb(NoiseRgb(32, 32, 7), 1, 2));
  struct Case {
    std::vector<std::string> args;
    std::string prefix;  // where the five files lie below the output folder
  };
  const Case cases[] = {{{a, b}, ""}, {{"--sequence", a, b}, "pair_000000/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::string out = FreshFolder("rollback");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", out});
    // This run gives the results that have to survive. Their bytes are kept in the order of
    // kResultFiles, which the comparison at the end relies on.
    ASSERT_EQ(Batch(args).status, 0);
    std::vector<std::string> before;
    for (const std::string& name : Prefixed(c.prefix))
      before.push_back(ReadFileBytes((fs::path(out) / name).string()));

    // A rename of the run's results fails: for a single pair, the fourth,
    // after three new files have replaced the previous ones; for a sequence,
    // that of the pair folder.
    int renames = 0;
    const int failing = c.prefix.empty() ? 4 : 1;
    SetExportRenameHookForTesting([&](const std::string&, const std::string&) {
      return ++renames != failing;
    });
    args.insert(args.end(), {"-b", "16", "--overwrite"});
    const Outcome failed = Batch(args);
    SetExportRenameHookForTesting(nullptr);
    EXPECT_EQ(failed.status, 2);
    EXPECT_NE(failed.err.find("cannot write "), std::string::npos) << failed.err;
    std::vector<std::string> expected = Prefixed(c.prefix);
    // The first run's sequence.csv has to stay too, although the failed run got no further than
    // its pair folder.
    if (!c.prefix.empty()) expected.push_back("sequence.csv");
    std::sort(expected.begin(), expected.end());
    // The exact list also shows that no temporary file of the failed run remains beside the
    // restored ones.
    EXPECT_EQ(FilesBelow(out), expected);
    for (size_t i = 0; i < kResultFiles.size(); ++i)
      EXPECT_EQ(ReadFileBytes((fs::path(out) / Prefixed(c.prefix)[i]).string()), before[i])
          << Prefixed(c.prefix)[i];
  }
}

// Four frames give three pairs. Once at least one pair is complete, a failure ends with status 3
// and keeps what is done, unlike a failure at the first pair, which ends with 2.
TEST(BatchDamage, SequenceStoppedPartWayKeepsTheCompletePairs) {
  std::vector<std::string> frames;
  for (uint32_t k = 0; k < 4; ++k)
    frames.push_back(WritePng("partway_" + std::to_string(k) + ".png", NoiseRgb(32, 32, k + 1)));
  struct Case {
    std::string failing;  // the name whose rename fails
    bool earlierRun;      // a complete run wrote the folder before
    std::string message;
    std::vector<std::string> left;
    size_t csvRows;  // 0: no sequence.csv
  };
  std::vector<std::string> allPairs = Prefixed("pair_000000/");
  for (const char* pair : {"pair_000001/", "pair_000002/"})
    for (const std::string& file : Prefixed(pair)) allPairs.push_back(file);
  std::vector<std::string> allPairsAndCsv = allPairs;
  allPairsAndCsv.push_back("sequence.csv");
  std::vector<std::string> firstPairAndCsv = Prefixed("pair_000000/");
  firstPairAndCsv.push_back("sequence.csv");
  // The cases fail at the second pair, at the table after all three pairs, and at the second pair
  // of a rerun. csvRows counts the rows below the header: 1 for the single finished pair, and 3
  // for the earlier table that stays.
  const Case cases[] = {
      {"pair_000001", false,
       "stopped part-way: 1 pair before pair 1 is complete in its folder, with its row in "
       "sequence.csv",
       firstPairAndCsv, 1},
      {"sequence.csv", false,
       "stopped part-way: 3 pairs are complete in their folders; no sequence CSV written",
       allPairs, 0},
      // A rerun that stops part-way keeps the earlier, complete table.
      {"pair_000001", true,
       "stopped part-way: 1 pair before pair 1 is complete in its folder; the earlier "
       "sequence.csv stays as it was, not replaced by fewer rows",
       allPairsAndCsv, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing + (c.earlierRun ? " after an earlier run" : ""));
    const std::string out = FreshFolder("partway");
    std::vector<std::string> args = {"--sequence"};
    args.insert(args.end(), frames.begin(), frames.end());
    args.insert(args.end(), {"--out", out});
    std::string earlierCsv;
    if (c.earlierRun) {
      ASSERT_EQ(Batch(args).status, 0);
      earlierCsv = ReadFileBytes((fs::path(out) / "sequence.csv").string());
    }
    // The failure is tied to the target's name and not to a count of renames, so the hook lets
    // pair_000000 through and stops exactly the step the case names.
    SetExportRenameHookForTesting([&c](const std::string&, const std::string& to) {
      return fs::path(to).filename() != c.failing;
    });
    // In the rerun case the arguments are the same as before, so the run is allowed into the
    // filled folder without --overwrite.
    const Outcome result = Batch(args);
    SetExportRenameHookForTesting(nullptr);
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    std::vector<std::string> left = c.left;
    std::sort(left.begin(), left.end());
    EXPECT_EQ(FilesBelow(out), left);
    if (c.csvRows == 0) continue;
    const std::string csv = ReadFileBytes((fs::path(out) / "sequence.csv").string());
    EXPECT_EQ(Lines(csv).size(), c.csvRows + 1) << csv;
    // The header line takes 24 characters with its newline, and the 25th is the 0 that begins the
    // row of pair 0.
    EXPECT_EQ(csv.substr(0, 25), "pair,duration_s,psnr_db\n0");
    if (c.earlierRun) {
      // The durations are measured anew in each run, so equal bytes show that the earlier table
      // itself stayed and was not written again.
      EXPECT_EQ(csv, earlierCsv);
    }
  }
}

TEST(BatchDamage, FirstWriteFailingLeavesNoFolderBehind) {
  const std::string a = WritePng("nofolder_a.png", NoiseRgb(32, 32, 3));
  const std::string parent = FreshFolder("nofolder");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{a, a}, {"--sequence", a, a, a}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    std::vector<std::string> withOut = args;
    // Neither the parent nor the inner folder exists yet, so the run has to make both, and after
    // the failure it has to remove both.
    withOut.insert(withOut.end(), {"--out", parent + "/inner"});
    SetExportRenameHookForTesting([](const std::string&, const std::string&) { return false; });
    const Outcome result = Batch(withOut);
    SetExportRenameHookForTesting(nullptr);
    EXPECT_EQ(result.status, 2);
    EXPECT_FALSE(fs::exists(parent));
  }
}

TEST(BatchDamage, RerunClearsWhatAKilledRunLeft) {
  const std::string a = WritePng("leftover_a.png", NoiseRgb(32, 32, 8));
  const std::string out = FreshFolder("leftovers");
  fs::create_directories(fs::path(out) / ("pair_000000"));
  const std::string gone = std::to_string(GoneProcess());
  const std::string alive = "1";  // init, always running
  // The names follow one pattern: a leading dot, the result's name, ".partial-", the host and the
  // process id. One leftover is a file and the other a folder with a file in it, as a sequence run
  // would leave.
  const std::vector<std::string> leftovers = {
      ".prediction.png.partial-" + Host() + "-" + gone,
      ".pair_000003.partial-" + Host() + "-" + gone + "/field.csv"};
  const std::vector<std::string> kept = {
      ".field.csv.partial-" + Host() + "-" + alive,             // a process still running
      ".field.csv.partial-" + Host() + "-elsewhere-" + gone,   // another machine's
      "notes.partial-" + Host() + "-" + gone};                 // not hidden: not ours
  for (const std::string& name : leftovers) {
    // WriteFile puts the bytes in the temporary folder and not in the output, so they are copied
    // from there. The loop over the kept names below relies on that same source file.
    fs::create_directories((fs::path(out) / name).parent_path());
    WriteFile("leftover_bytes", "x");
    fs::copy_file(TempPath("leftover_bytes"), fs::path(out) / name);
  }
  for (const std::string& name : kept) fs::copy_file(TempPath("leftover_bytes"), fs::path(out) / name);
  const Outcome result = Batch({a, a, "--out", out});
  ASSERT_EQ(result.status, 0) << result.err;
  for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(fs::path(out) / name)) << name;
  // The leftover folder itself has to go, not just the file in it, even though this run is a
  // single pair and not a sequence.
  EXPECT_FALSE(fs::exists(fs::path(out) / fs::path(leftovers[1]).parent_path()));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(fs::path(out) / name)) << name;
}

TEST(BatchDamage, SmallOnes) {
  const std::vector<RgbImage> frames = PanningFrames(3, 32, 32);
  std::vector<std::string> paths;
  for (size_t k = 0; k < frames.size(); ++k)
    paths.push_back(WritePng("small_" + std::to_string(k) + ".png", frames[k]));
  // -o "" names no folder.
  const Outcome emptyOut = Batch({paths[0], paths[1], "-o", ""});
  EXPECT_EQ(emptyOut.status, 2);
  EXPECT_NE(emptyOut.err.find("--out needs a folder name"), std::string::npos) << emptyOut.err;
  // Two pairs in three shards: the third has none, and says so.
  const Outcome emptyShard = Batch({"--sequence", paths[0], paths[1], paths[2], "--shard", "3/3"});
  EXPECT_EQ(emptyShard.status, 0) << emptyShard.err;
  EXPECT_EQ(emptyShard.out, "no pairs in this shard\n");
  // One pair is "1 pair".
  const Outcome one = Batch({"--sequence", paths[0], paths[1]});
  EXPECT_NE(one.out.find("over 1 pair,"), std::string::npos) << one.out;
  // Raw .yuv frames given as a pair take their size from --size.
  const std::string raw1 = WriteFile("pair_1.yuv", std::string(32 * 32, 'a') + std::string(512, '\x80'));
  const std::string raw2 = WriteFile("pair_2.yuv", std::string(32 * 32, 'b') + std::string(512, '\x80'));
  const Outcome rawPair = Batch({raw1, raw2, "--size", "32x32"});
  EXPECT_EQ(rawPair.status, 0) << rawPair.err;
  EXPECT_NE(rawPair.out.find("pair_1.yuv (32 x 32)"), std::string::npos) << rawPair.out;
}

TEST(BatchProgress, LongChecksShowHowFarTheyAreOnlyWhenAsked) {
  const std::string a = WritePng("progress_a.png", NoiseRgb(64, 64, 9));
  const std::string b = WritePng("progress_b.png", ShiftedRgb(NoiseRgb(64, 64, 9), 1, 1));
  for (const char* check : {"--verify", "--stats"}) {
    SCOPED_TRACE(check);
    const std::vector<std::string> args = {a, b, "-b", "8", "-r", "4", check};
    std::ostringstream out, err;
    // The last argument asks for progress; Batch() passes false there, which is why RunBatch is
    // called directly.
    ASSERT_EQ(RunBatch(args, out, err, true), 0) << err.str();
    const std::string step = std::string(check).substr(2);
    // The 64 blocks lie in eight rows. One row is 12.5 percent, which shows as 12.
    EXPECT_NE(err.str().find("\r" + step + ": 12%"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("\r" + step + ": 100%"), std::string::npos) << err.str();
    // The line is cleared, and standard output holds no trace of it.
    EXPECT_EQ(err.str().back(), '\r');
    EXPECT_EQ(out.str().find('\r'), std::string::npos);
    // The same arguments without progress must leave the error stream empty.
    EXPECT_EQ(Batch(args).err, "");
  }
}

TEST(BatchOutputs, ResultsOfOtherParametersStayUnlessOverwriteIsGiven) {
  const std::string a = WritePng("overwrite_a.png", NoiseRgb(32, 32, 10));
  const std::string b = WritePng("overwrite_b.png", ShiftedRgb(NoiseRgb(32, 32, 10), 2, 0));
  for (const std::vector<std::string>& inputs :
       {std::vector<std::string>{a, b}, {"--sequence", a, b}}) {
    SCOPED_TRACE(testing::PrintToString(inputs));
    const std::string out = FreshFolder("overwrite");
    // Each call adds its own options to the same inputs and the same folder, so every run meets
    // what the runs before it left there.
    const auto run = [&](std::vector<std::string> extra) {
      std::vector<std::string> args = inputs;
      args.insert(args.end(), {"--out", out});
      args.insert(args.end(), extra.begin(), extra.end());
      return Batch(args);
    };
    ASSERT_EQ(run({"-b", "8"}).status, 0);
    const std::vector<std::string> files = FilesBelow(out);
    std::vector<std::string> before;
    for (const std::string& file : files) before.push_back(ReadFileBytes(out + "/" + file));
    const Outcome refused = run({"-b", "16"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("holds results made with other parameters"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("give --overwrite to replace them"), std::string::npos);
    for (size_t i = 0; i < files.size(); ++i)
      if (files[i].find("summary.json") != std::string::npos) {
        // A summary holds the parameters and a measured duration, so unchanged bytes show that the
        // refused run did not rewrite it.
        EXPECT_EQ(ReadFileBytes(out + "/" + files[i]), before[i]);
      }
    EXPECT_EQ(run({"-b", "8"}).status, 0);  // the same parameters again
    EXPECT_EQ(run({"-b", "16", "--overwrite"}).status, 0);
    // The folder now holds results for blocks of 16, so the run refused before is accepted without
    // --overwrite: the check goes by what the folder holds.
    EXPECT_EQ(run({"-b", "16"}).status, 0);
  }
  const Outcome alone = Batch({a, b, "--overwrite"});
  EXPECT_EQ(alone.status, 2);
  EXPECT_EQ(alone.err, "quenby-batch: --overwrite goes with --out\nRun with --help for more\n");
}

TEST(BatchOutputs, TotalDurationIsTheSumOfThePairsToTheMicrosecond) {
  std::vector<std::string> args = {"--sequence", "--format", "json"};
  const std::vector<RgbImage> frames = PanningFrames(4, 48, 32);
  for (size_t k = 0; k < frames.size(); ++k)
    args.push_back(WritePng("total_" + std::to_string(k) + ".png", frames[k]));
  const Outcome result = Batch(args);
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json document = nlohmann::json::parse(result.out);
  double sum = 0.0;
  for (const nlohmann::json& pair : document["pairs"]) sum += pair["duration_s"].get<double>();
  // The rounding takes off the noise of adding doubles: 0.1 + 0.2 gives 0.30000000000000004, and
  // rounding to whole microseconds gives 0.3.
  EXPECT_EQ(document["total_duration_s"].get<double>(), std::round(sum * 1e6) / 1e6);
}

TEST(BatchOutputs, OutputsListNamesTheFilesWritten) {
  const std::string a = WritePng("outputs_a.png", NoiseRgb(32, 32, 11));
  const std::string b = WritePng("outputs_b.png", ShiftedRgb(NoiseRgb(32, 32, 11), 1, 0));
  struct Case {
    std::vector<std::string> inputs;
    std::string list;
    std::vector<std::string> files;
  };
  // A sequence writes its sequence.csv although the list does not name it; --outputs chooses only
  // among the files of a pair.
  const Case cases[] = {
      {{a, b}, "field,summary", {"field.csv", "summary.json"}},
      {{a, b}, "vectors", {"vectors.png"}},
      {{"--sequence", a, b}, "prediction,error",
       {"pair_000000/error.png", "pair_000000/prediction.png", "sequence.csv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const std::string out = FreshFolder("outputs");
    std::vector<std::string> args = c.inputs;
    args.insert(args.end(), {"--out", out, "--outputs", c.list});
    const Outcome result = Batch(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(FilesBelow(out), c.files);
  }
  const Outcome field = Batch({a, b, "--out", FreshFolder("outputs_field"), "--outputs", "field"});
  EXPECT_EQ(field.status, 0);
  // The 20 characters are the header line with its newline, so the list changes which files are
  // written but not what they hold.
  EXPECT_EQ(ReadFileBytes(TempPath("damaged_outputs_field") + "/field.csv").substr(0, 20),
            "block,x,y,dx,dy,sad\n");
  // One unknown name refuses the whole list, even beside a known one, and a lone comma names
  // nothing at all.
  for (const char* bad : {"field,psnr", ","}) {
    const Outcome refused = Batch({a, b, "--out", FreshFolder("outputs_bad"), "--outputs", bad});
    EXPECT_EQ(refused.status, 2) << bad;
    EXPECT_NE(refused.err.find("--outputs"), std::string::npos) << refused.err;
  }
  EXPECT_EQ(Batch({a, b, "--outputs", "field"}).err,
            "quenby-batch: --outputs goes with --out\nRun with --help for more\n");
}

// A file name is bytes: one that is not UTF-8 is read, and the JSON that
// names it stays JSON (its bytes that are not UTF-8 as U+FFFD).
TEST(BatchNames, FileNameOfAnyBytesIsReadAndNamedInValidJson) {
  // The bytes FF and FE do not occur in UTF-8, so the name cannot go into JSON unchanged.
  const std::string name = WritePng("name_\xff\xfe.png", NoiseRgb(32, 32, 9));
  const std::string out = FreshFolder("names");
  const Outcome result = Batch({name, name, "--out", out, "--format", "json"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string expected = name;
  // Each bad byte becomes a U+FFFD of its own, three bytes long in UTF-8, so two bytes turn into
  // six.
  expected.replace(expected.find("\xff\xfe"), 2, "\xEF\xBF\xBD\xEF\xBF\xBD");
  for (const std::string& text :
       {result.out, ReadFileBytes((fs::path(out) / "summary.json").string())}) {
    // With false as its last argument parse returns a discarded value instead of throwing, so the
    // next check can show the text that was not JSON.
    const nlohmann::json summary = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(summary.is_discarded()) << text;
    EXPECT_EQ(summary["image1"]["path"].get<std::string>(), expected);
  }
}

// What is not a regular file is refused with its reason, never waited on.
TEST(BatchNames, PipeIsRefusedAsNotARegularFile) {
  const std::string fifo = TempPath("batch_fifo");
  // A pipe left by a run that was cut short would make mkfifo fail, since it does not replace an
  // existing name.
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{fifo, fifo}, {fifo}, {"--sequence", fifo, fifo}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    // An ordinary open for reading waits until a writer comes, and here none does. A run that
    // opened the pipe that way would hang the test instead of failing it.
    const Outcome result = Batch(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("not a regular file"), std::string::npos) << result.err;
  }
  unlink(fifo.c_str());
}
