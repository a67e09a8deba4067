// The choices of the block size and search range combo boxes.
#ifndef QUENBY_VIEWER_PARAMETERS_H
#define QUENBY_VIEWER_PARAMETERS_H

#include <string>

enum { kBlockSizeChoices = 4, kSearchRangeChoices = 5 };

extern const char* const kBlockSizeLabels[kBlockSizeChoices];
extern const char* const kSearchRangeLabels[kSearchRangeChoices];

// Entry index to pixels; any other index (-1: nothing selected) gives 8.
int BlockSizeForChoice(int index);
int SearchRangeForChoice(int index);

// Pixels to entry index; -1 for a value the combo box does not offer.
int ChoiceForBlockSize(int blockSize);
int ChoiceForSearchRange(int searchRange);

// Which of the two values the combo boxes do not offer, as a sentence
// listing what they do offer; empty when they offer both.
std::string UnofferedParameterProblem(int blockSize, int searchRange);

// "8, 16, 32 and 64": what the combo boxes offer, as --help states it.
std::string OfferedBlockSizesText();
std::string OfferedSearchRangesText();

#endif  // QUENBY_VIEWER_PARAMETERS_H
