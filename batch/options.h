// quenby-batch's command line: parsing with CLI11 and the checks that need
// no file, all before any image is read or the engine is called.
#ifndef QUENBY_BATCH_OPTIONS_H
#define QUENBY_BATCH_OPTIONS_H

#include <ostream>
#include <string>
#include <vector>

#include "media/media.h"
#include "pipeline/pipeline.h"
#include "results/result_files.h"

struct BatchOptions {
  std::vector<std::string> inputs;
  RunParameters parameters;
  bool sequence = false;    // --sequence, or one input: a clip
  bool inputAlone = false;  // one input without --sequence
  bool blockAt = false;     // --block-at X,Y
  int blockAtX = 0;
  int blockAtY = 0;
  int levels = 0;           // --levels L, with --block-at
  bool verify = false;
  bool stats = false;
  bool compare = false;     // --compare: the exact search and every heuristic
  std::string truthPath;    // --truth FLOW.flo: the pair's true motion
  std::string outFolder;    // --out DIR, empty for none
  bool overwrite = false;   // --overwrite: results of other parameters in DIR may go
  std::vector<std::string> outputs;  // --outputs LIST: the result files to write, all when empty
  bool json = false;        // --format json
  bool hasFrames = false;   // --frames A:B
  int firstFrame = 0;
  int lastFrame = 0;
  ClipOptions clip;         // --size WxH, --lenient
  std::string videoPath;    // --video FILE: one panel over the sequence, empty for none
  ResultPicture videoPanel = ResultPicture::kVectors;  // --panel NAME
  int shardIndex = 1;       // --shard I/N
  int shardCount = 1;

  // A clip: one input read as frames (rather than a list of image files).
  bool IsClip() const { return sequence && inputs.size() == 1; }
};

// The outcome of parsing: run with the options, or stop with this status
// (0 after --help, 2 after a usage error) once the texts are printed.
struct ParsedCommandLine {
  bool run = false;
  int status = 0;
  BatchOptions options;
};

// Parses args (without the program name). Usage errors print the message
// and the usage on `err`; --help prints the options with defaults on `out`.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err);

#endif  // QUENBY_BATCH_OPTIONS_H
