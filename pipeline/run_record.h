// One pair's run as its results hold it, and where its images come from:
// what a job hands to its sink, owned, and what the result files are
// written from.
#ifndef QUENBY_PIPELINE_RUN_RECORD_H
#define QUENBY_PIPELINE_RUN_RECORD_H

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "pipeline/true_motion.h"

// One pair's run, as the writer needs it: owns everything it holds, so it
// can be kept, moved to another thread and written while the next pair runs.
struct RunRecord {
  std::string image1;  // the files the images come from
  std::string image2;
  int frame1 = -1;     // their frame numbers in a clip; -1 for image files
  int frame2 = -1;
  int width = 0;
  int height = 0;
  RunParameters parameters;
  FrameRun run;
  std::vector<unsigned char> prediction;  // packed RGB, width x height
  std::vector<unsigned char> error;
  std::vector<unsigned char> predicted;  // the image cut into blocks, packed RGB
  std::vector<int64_t> sads;  // per block of run.field, the SAD of its match
  float psnr = -1.0f;         // PredictionPsnr's value, -1 for no error at all
  bool withStats = false;
  bool verified = false;      // whether an exhaustive search was compared
  int64_t differingBlocks = 0;
  // With a true motion: its file and the field measured against it.
  std::string truthPath;
  TruthMeasure truth;
  // The result files to write, by the names RunFileNames() lists; all when empty.
  std::vector<std::string> outputs;
};

// Where an image comes from: an image file, or frame `frame` of a clip.
struct ImageSource {
  std::string path;
  int frame = -1;  // from 0; -1 for an image file
};

// A full-frame run's record for the writer: sources, size, parameters,
// copies of the buffers, PSNR of the predicted image and, when asked, the
// blocks' SADs.
RunRecord RecordOfRun(const PipelineBuffers& buffers, const RunParameters& parameters,
                      const FrameRun& run, const ImageSource& image1, const ImageSource& image2,
                      bool withSads);
// The same, taking the images and the run over instead of copying them.
RunRecord RecordOfRun(RunImages&& images, const RunParameters& parameters, FrameRun&& run,
                      const ImageSource& image1, const ImageSource& image2, bool withSads);

// The name frame k (from 0) of a clip goes by in results and messages.
std::string ClipFrameName(const std::string& clipPath, int k);

// The name an image of `source` goes by in results and messages.
std::string SourceName(const ImageSource& source);

// The clip and frame number of a name that ClipFrameName made of a file
// that exists (and is not itself named so); false for any other name.
bool SplitClipFrameName(const std::string& name, std::string& clipPath, int& k);

// The source a name stands for where only names are given (the Python
// module's export): a clip's frame by its ClipFrameName, else the file.
ImageSource SourceOfName(const std::string& name);

#endif  // QUENBY_PIPELINE_RUN_RECORD_H
