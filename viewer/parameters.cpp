#include "viewer/parameters.h"

namespace {

const int kBlockSizes[kBlockSizeChoices] = {8, 16, 32, 64};
const int kSearchRanges[kSearchRangeChoices] = {8, 16, 32, 64, 128};

}  // namespace

const char* const kBlockSizeLabels[kBlockSizeChoices] = {"8x8 blocks", "16x16 blocks",
                                                         "32x32 blocks", "64x64 blocks"};
const char* const kSearchRangeLabels[kSearchRangeChoices] = {
    "+/- 8 search range", "+/- 16 search range", "+/- 32 search range", "+/- 64 search range",
    "+/- 128 search range"};

int BlockSizeForChoice(int index) {
  return index >= 0 && index < kBlockSizeChoices ? kBlockSizes[index] : 8;
}

int SearchRangeForChoice(int index) {
  return index >= 0 && index < kSearchRangeChoices ? kSearchRanges[index] : 8;
}
