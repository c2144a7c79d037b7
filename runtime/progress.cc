/*
 * Keeps at most one progress window per thread in the context's progress state and drives the
 * window backend from it. ProgressOpen resets that state and records the new handles. The first
 * step fixes the range, dividing large totals by a power-of-two divisor whose remainder carries
 * between steps. Each report pumps window messages and answers 122 once the backend has flagged
 * the open frame through ProgressCancelRequest.
 */
#include "runtime/progress.h"

#include "runtime/context.h"
#include "runtime/error_codes.h"
#include "runtime/window.h"

namespace velora {
namespace {

// ProgressStep halves any range above this until it fits.
constexpr uint32_t kBarMaxRange = 65535;

ProgressState& State() { return ContextCurrent()->progress; }

}  // namespace

RuntimeError ProgressOpen(uint16_t width, uint32_t total, bool text_mode) {
  // Closing first gives back the window that was active before, ahead of the new window recording
  // its own.
  if (State().frame != nullptr) ProgressClose();
  const ProgressHandles made = Window().ProgressWindowCreate(width, text_mode);
  ProgressState& p = State();
  p = ProgressState{};
  p.width = width;
  p.frame = made.frame;
  p.child = made.child;
  p.previous = made.previous;
  p.text_mode = text_mode ? 1 : 0;
  p.range = total;
  return made.frame != nullptr && made.child != nullptr ? 0 : kErrCommonCtl;
}

RuntimeError ProgressBarStart(uint16_t width, uint32_t total) {
  if (State().frame != nullptr) return 0;
  if (width == 0 || width == 0xFFFF) width = kProgressDefaultWidth;
  return ProgressOpen(width, total, false);
}

RuntimeError ProgressStep(uint32_t total, uint32_t step, StrDesc text) {
  if (State().text_mode != 0 || step == 0) return ProgressText(text);
  if (State().frame == nullptr) {
    const uint16_t width = State().width != 0 ? State().width : kProgressDefaultWidth;
    ProgressOpen(width, total, false);
  }
  ProgressState& p = State();
  WindowRuntime& window = Window();

  // Position 0 means no step yet, so the range is fixed once. Example: total 200000 halves twice
  // to 50000 with divisor 4; steps of 3 then add 0, then 1 with remainder 2.
  if (p.position == 0) {
    if (p.range == 0) {
      p.range = total;
      if (total == 0) {
        p.range = kProgressEndlessRange;
        p.wrap = 1;
      }
    }
    if (p.range > kBarMaxRange) {
      p.divisor = 1;
      while (p.range > kBarMaxRange) {
        p.range /= 2;
        p.divisor *= 2;
      }
    }
    if (p.child != nullptr) window.ProgressWindowRange(p.frame, p.range);
  }

  uint64_t scaled = step;
  if (p.divisor != 0) {
    p.remainder += scaled;
    scaled = p.remainder / p.divisor;
    p.remainder %= p.divisor;
  }
  p.position += static_cast<uint32_t>(scaled);
  // An endless bar passing 200 starts again at 1.
  if (p.wrap != 0 && p.position > kProgressEndlessRange) p.position = 1;
  if (p.child != nullptr) window.ProgressWindowPosition(p.frame, p.position);
  return ProgressCancelled();
}

RuntimeError ProgressText(StrDesc text) {
  if (State().frame == nullptr) ProgressOpen(kProgressDefaultWidth, 0, true);
  ProgressState& p = State();
  if (text.ok() && text.len > 0) {
    p.text_mode = 1;
    // Only the end fits: for a path that keeps the file name in view.
    const uint32_t fits = p.width / (static_cast<uint32_t>(Window().ProgressFontWidth()) + 1);
    if (text.len > fits) text = StrDesc{text.ptr + (text.len - fits), static_cast<uint16_t>(fits)};
    if (p.child != nullptr) Window().ProgressWindowText(p.frame, text);
  }
  return ProgressCancelled();
}

void ProgressTitle(StrDesc text) {
  const ProgressState& p = State();
  if (p.frame != nullptr && text.ok()) Window().ProgressWindowTitle(p.frame, text);
}

void ProgressClose() {
  ProgressState& p = State();
  if (p.frame != nullptr) Window().ProgressWindowDestroy(p.frame, p.previous);
  // After clearing, a later ProgressStep reopens with the default width, because the stored width
  // is 0.
  State() = ProgressState{};
}

RuntimeError ProgressCancelled() {
  Window().PumpMessages();
  return State().cancelled != 0 ? kErrCancelled : 0;
}

bool ProgressHasRange() { return State().range != 0; }

void ProgressCancelRequest(void* frame) {
  ProgressState& p = State();
  // The flag lasts until ProgressOpen or ProgressClose clears the state.
  if (frame != nullptr && p.frame == frame) p.cancelled = 1;
}

}  // namespace velora
