/*
 * Maps the entries of two combo boxes to pixel values and back, and words the message for a value
 * they lack. Both directions and the texts read the same two tables, so they agree with each
 * other.
 */
#include "viewer/parameters.h"

#include <algorithm>
#include <iterator>

namespace {

// The order is the combo box's order and must match kBlockSizeLabels entry by entry.
const int kBlockSizes[kBlockSizeChoices] = {8, 16, 32, 64};
const int kSearchRanges[kSearchRangeChoices] = {8, 16, 32, 64, 128};

template <int count>
int IndexOf(const int (&values)[count], int value) {
  const int* found = std::find(std::begin(values), std::end(values), value);
  return found == std::end(values) ? -1 : static_cast<int>(found - std::begin(values));
}

// "8, 16, 32 and 64".
template <int count>
std::string Listed(const int (&values)[count]) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    // The last entry gets " and ", the others after the first a comma, so 8, 16, 32, 64 reads "8,
    // 16, 32 and 64".
    if (i > 0) text += i + 1 == count ? " and " : ", ";
    text += std::to_string(values[i]);
  }
  return text;
}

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

int ChoiceForBlockSize(int blockSize) { return IndexOf(kBlockSizes, blockSize); }

int ChoiceForSearchRange(int searchRange) { return IndexOf(kSearchRanges, searchRange); }

// The block size is checked first, so when neither value is offered only the block size is
// reported.
std::string UnofferedParameterProblem(int blockSize, int searchRange) {
  if (ChoiceForBlockSize(blockSize) < 0)
    return "the viewer offers the block sizes " + Listed(kBlockSizes);
  if (ChoiceForSearchRange(searchRange) < 0)
    return "the viewer offers the search ranges " + Listed(kSearchRanges);
  return std::string();
}

std::string OfferedBlockSizesText() { return Listed(kBlockSizes); }

std::string OfferedSearchRangesText() { return Listed(kSearchRanges); }
