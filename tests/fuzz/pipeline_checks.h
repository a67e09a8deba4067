// The properties fuzz_decode and fuzz_clip both check: how a decoder may
// answer, and what one pipeline run on two decoded pictures must give.
#ifndef QUENBY_TESTS_FUZZ_PIPELINE_CHECKS_H
#define QUENBY_TESTS_FUZZ_PIPELINE_CHECKS_H

#include <cstdint>

#include "fuzz/run_input.h"
#include "media/media.h"

// What the memory rule sees while fuzzing: a few megabytes, so that the
// decoders admit only small pictures and every input stays in milliseconds,
// far below libFuzzer's memory limit.
constexpr uint64_t kFuzzMemoryBytes = uint64_t{4} << 20;

// Sets the memory rule's available memory to kFuzzMemoryBytes (once).
void limit_memory_for_fuzzing();

// The block size the memory rule is asked about: the run's, or 1 when the
// parameters are refused.
int admission_block(const RunParameters& parameters);
// The decoders' size check: the memory rule for admission_block().
SizeCheck admission_for(const RunParameters& parameters);

// A picture the decoder gave, or its refusal: a named failure leaves the
// picture empty; success gives a whole picture the memory rule admits.
void check_decoded(MediaFailure failure, const RgbFrame& picture, const RunParameters& parameters,
                   const char* what);

// One full-frame run on two pictures of the same size, with the range
// lowered to the fuzzers' work budget. Refused parameters and pictures
// smaller than a block give an empty field and cleared images; otherwise
// every vector lies inside its window and inside the image, the prediction
// is made of the blocks the field points at, and the PSNR is a number or
// "infinite".
void check_frame_run(RgbFrame image1, RgbFrame image2, const RunInput& input);

#endif  // QUENBY_TESTS_FUZZ_PIPELINE_CHECKS_H
