// The progress window of long operations: a caption, a bar or a line of text, and a
// Cancel button.
//
// The window is made on first use and destroyed when the operation ends. Its state
// lives in the calling thread's ThreadContext, so a thread has at most one. Cancel is
// reported, not enforced: once the operator has pressed Cancel or Escape, every report
// (step, text, ProgressCancelled) of the same window answers 122 and the caller
// decides what that means. Reports also let the window repaint, so an operation stays
// responsive as long as it reports often.
//
// The drawing is the installed window backend's (WindowRuntime::ProgressWindow*).
#ifndef VELORA_RUNTIME_PROGRESS_H_
#define VELORA_RUNTIME_PROGRESS_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint16_t kProgressDefaultWidth = 400;
// A bar opened without a total counts to this and starts again at 1.
inline constexpr uint32_t kProgressEndlessRange = 200;

// Opens the window (closing one that is open): a bar, or with `text_mode` a text line,
// `width` pixels wide. The bar's range is `total` (0: none yet). Returns 0, or 170
// when the bar or text area could not be made; the frame then stays and later texts
// go nowhere.
RuntimeError ProgressOpen(uint16_t width, uint32_t total, bool text_mode);
// Opens a bar unless a window is open; a width of 0 or 0xFFFF means 400.
RuntimeError ProgressBarStart(uint16_t width, uint32_t total);
// Advances the bar by `step` of `total`. A text-mode window, or a step of 0, shows
// `text` instead. The first step fixes the range: totals over 65,535 are halved until
// they fit and the steps scaled to match; a total of 0 makes an endless bar.
// Opens a bar when no window is open. Returns ProgressCancelled().
RuntimeError ProgressStep(uint32_t total, uint32_t step, StrDesc text);
// Shows `text` (as much of its end as fits the width), opening a text window when no
// window is open; an empty text changes nothing. Returns ProgressCancelled().
RuntimeError ProgressText(StrDesc text);
// Sets the caption of the open window.
void ProgressTitle(StrDesc text);
// Destroys the window, re-activates the window active before and clears the state.
void ProgressClose();
// Processes waiting window events; 122 when Cancel was pressed, else 0.
RuntimeError ProgressCancelled();
// True when the bar has a range.
bool ProgressHasRange();

// Called by a backend from its Cancel button or Escape key: sets the cancel flag when
// `frame` is the open window.
void ProgressCancelRequest(void* frame);

}  // namespace velora

#endif  // VELORA_RUNTIME_PROGRESS_H_
