// Process steps: how one step of a process's step list (an item of PROCESS_VALUE$) is
// read.
//
// A step is words separated by blanks. The first word is the keyword, which may carry
// a channel kind in parentheses ("DOWNLOAD(NET)"); the second is the argument. A step
// of one word holding exactly one ';' is a record transfer: a transfer file name, ';'
// and the transfer's mode flags. Views returned here point into the step text; other
// results are scratch copies.
#ifndef VELORA_APP_PROCESS_STEPS_H_
#define VELORA_APP_PROCESS_STEPS_H_

#include <cstdint>

#include "channels/rpc_channel.h"
#include "runtime/str_desc.h"

namespace velora {

inline constexpr char kStepKeywords[] = "DOWNLOAD,UPLOAD,DELETE,FOLDERSYNC,CONNECT,NETCLOSE";
inline constexpr char kChannelKinds[] = "FTP,NET,COM";

// Step kinds: 0 a record transfer, then the keywords by their place in kStepKeywords.
enum StepKind : uint16_t {
  kStepTransfer = 0,
  kStepDownload = 1,
  kStepUpload = 2,
  kStepDelete = 3,
  kStepFolderSync = 4,
  kStepConnect = 5,
  kStepNetClose = 6,
  kStepUnknown = 0xFFFF,  // neither a record transfer nor a keyword of the list
};

// The channel a step names, by its place in kChannelKinds; kNone when it names none.
enum class StepChannel : uint16_t {
  kNone = 0,
  kFtp = 1,
  kNet = 2,
  kCom = 3,
};

// The file protocol's channel kind for a step's channel: NET is a TCP channel, COM a
// serial one; FTP and none are no channel of the file protocol (RpcKind::kClosed).
RpcKind StepChannelKind(StepChannel channel);

struct StepClass {
  uint16_t kind = kStepUnknown;
  StepChannel channel = StepChannel::kNone;
};

// The kind of `step` and its channel: the text inside the step's first pair of
// parentheses, compared in upper case with kChannelKinds. DOWNLOAD and UPLOAD that
// name no known kind use FTP.
StepClass StepClassify(StrDesc step);

// The number of blank-separated words of `step` (runs of blanks count as one).
uint16_t StepWordCount(StrDesc step);
// View of word n (1-based); empty when there is none.
StrDesc StepWord(StrDesc step, uint16_t n);

// The file list argument as written: the second word when the step has exactly two
// words, otherwise the whole step (trimmed). A view.
StrDesc StepArgument(StrDesc step);

// The transfer file name of a step that runs a record transfer (kinds 0, 1 and 2):
// the argument's part before ';' with every part in square brackets removed. A
// scratch copy; empty for a step of another kind.
StrDesc StepTransferName(StrDesc step);

// The transfer file names of the record transfers, DOWNLOAD and UPLOAD steps of every
// step list of the comma list `process_values` (each list one item, enclosed in
// quotes), in order and without repeats, as a comma ItemList copy.
StrDesc StepTransferNames(StrDesc process_values);

}  // namespace velora

#endif  // VELORA_APP_PROCESS_STEPS_H_
