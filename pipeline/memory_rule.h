// Whether a run fits in the memory the machine has to spare, decided from
// the image size alone, so an image can be refused before its pixels are
// decoded (a 138-byte PNG may declare 20000 x 20000 pixels).
#ifndef QUENBY_PIPELINE_MEMORY_RULE_H
#define QUENBY_PIPELINE_MEMORY_RULE_H

#include <cstdint>

// Bytes a full-frame run on width x height images with this block size holds
// at its peak: the engine's job (two sum pyramids of log2(B) + 1 int32
// planes, three 2 x block-count float matrices, the float deviation map, two
// image pyramids) and the pipeline's images (decoded frames, RGB, intensity,
// prediction, error and work images). Saturates instead of overflowing.
uint64_t RunMemoryBytes(int width, int height, int blockSize);

// Bytes the machine can spare now: the environment variable
// QUENBY_MEMORY_AVAILABLE (a byte count, for tests) when it is set, else
// MemAvailable of /proc/meminfo; UINT64_MAX when neither can be read.
uint64_t AvailableMemoryBytes();

// The one rule both front ends apply before decoding an image of this size.
bool RunFitsInMemory(int width, int height, int blockSize);

#endif  // QUENBY_PIPELINE_MEMORY_RULE_H
