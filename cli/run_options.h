// The command-line options both front ends take, defined once, so that
// quenby and quenby-batch spell them, describe them and refuse bad values in
// the same words.
#ifndef QUENBY_CLI_RUN_OPTIONS_H
#define QUENBY_CLI_RUN_OPTIONS_H

#include <string>
#include <vector>

#include "media/media.h"
#include "pipeline/pipeline.h"

namespace CLI {
class App;
class Option;
}

// -b,--block and -r,--range, read into parameters. RunParameterProblem()
// judges the values once parsing is done.
void AddRunParameterOptions(CLI::App& app, RunParameters& parameters);

// --method NAME, kept as text for ReadSearchMethod; "exact" by default.
CLI::Option* AddMethodOption(CLI::App& app, std::string& methodText);

// --method's text into the method: the message when it names none, else an
// empty string.
std::string ReadSearchMethod(const std::string& methodText, SearchMethod& method);

// --precision full|half|quarter and --cost sad|ssd|satd, kept as text for
// ReadPrecisionAndCost.
void AddPrecisionOptions(CLI::App& app, std::string& precisionText, std::string& costText);

// Their texts into the parameters: the message when a value is none of
// those, else an empty string.
std::string ReadPrecisionAndCost(const std::string& precisionText, const std::string& costText,
                                 RunParameters& parameters);

// --size WxH of a raw .yuv clip, kept as text for ReadClipSize.
void AddClipSizeOption(CLI::App& app, std::string& sizeText);

// Two integers separated by `separator` and nothing else, as "352x288",
// each within the range of an int; false leaves first and second alone.
bool ParseIntegerPair(const std::string& text, char separator, int& first, int& second);

// ParseIntegerPair for `option`: the message when the text is not of the
// form (described as `form`, such as "A:B, such as 0:49") or a number is out
// of range, else an empty string.
std::string ReadIntegerPair(const std::string& option, const std::string& text, char separator,
                            const std::string& form, int& first, int& second);

// --size's text into the clip's frame size: the message when it is not of
// the form WxH, else an empty string. An empty text leaves clip alone.
std::string ReadClipSize(const std::string& sizeText, ClipOptions& clip);

// What is wrong with a --size given (or not) for these inputs, or an empty
// string: it applies to raw .yuv clips only, and needs a positive size.
std::string ClipSizeProblem(bool sizeGiven, const ClipOptions& clip,
                            const std::vector<std::string>& inputs);

#endif  // QUENBY_CLI_RUN_OPTIONS_H
