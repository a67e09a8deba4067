// The choices of the block size and search range combo boxes.
#ifndef QUENBY_VIEWER_PARAMETERS_H
#define QUENBY_VIEWER_PARAMETERS_H

enum { kBlockSizeChoices = 4, kSearchRangeChoices = 5 };

extern const char* const kBlockSizeLabels[kBlockSizeChoices];
extern const char* const kSearchRangeLabels[kSearchRangeChoices];

// Entry index to pixels; any other index (-1: nothing selected) gives 8.
int BlockSizeForChoice(int index);
int SearchRangeForChoice(int index);

#endif  // QUENBY_VIEWER_PARAMETERS_H
