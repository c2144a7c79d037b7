/*
 * Implements the window runtime without a screen: each request is recorded and answered from a
 * queue filled beforehand, with a fixed answer when the queue is empty. Progress calls only set
 * fields and append a line to a capped log. Timers sit in a list and run only when TickTimers is
 * called. Answers must be queued before the requests they answer, in the same order; Clear empties
 * queues, records and counters but keeps timers and the progress fields.
 */
#include "ui/scripted/scripted_window.h"

#include <cstddef>

#include "runtime/error_codes.h"
#include "runtime/item_list.h"
#include "runtime/progress.h"
#include "runtime/strings.h"

namespace velora {

MessageAnswer ScriptedWindow::ShowMessage(const MessageBoxRequest& box) {
  Box shown;
  shown.kind = box.kind;
  shown.icon = box.icon;
  shown.buttons = box.buttons;
  shown.caption.assign(box.caption.view());
  shown.text.assign(box.text.view());
  // Records whether a main window existed when the box was asked.
  shown.had_main_window = HasMainWindow();
  // Without a queued answer the box takes the one WindowDefaultAnswer gives for its buttons.
  if (answers_.empty()) {
    shown.answer = WindowDefaultAnswer(box.buttons);
  } else {
    shown.answer = answers_.front();
    answers_.pop_front();
  }
  boxes_.push_back(shown);
  return shown.answer;
}

void ScriptedWindow::QueueFormValues(std::vector<std::string> values) {
  // A plain reply: success and confirmation with the given values.
  form_replies_.push_back(FormReply{0, kFormExitConfirm, std::move(values)});
}

void ScriptedWindow::QueueFormExit(RuntimeError result, uint16_t exit, std::vector<std::string> values) {
  form_replies_.push_back(FormReply{result, exit, std::move(values)});
}

void ScriptedWindow::AcceptForm(const FormRequest& form, FormAnswer* answer) {
  Form shown;
  shown.title.assign(form.title.view());
  shown.help.assign(form.help.view());
  shown.view_only = form.view_only;
  const uint16_t count = form.spec != nullptr ? form.spec->count : 0;
  // One value per field is guaranteed before any branch, so a short or missing reply still yields
  // count values; new entries are empty.
  answer->values.resize(count);
  for (uint16_t i = 0; i < count; ++i) {
    const FormField& f = form.spec->fields[i];
    shown.fields.push_back(Field{std::string(f.label.view()), f.type, f.width,
                                 std::string(f.initial.view()), f.read_only, f.button});
  }

  // A form shown for reading consumes no queued reply.
  if (form.view_only) {
    answer->result = 0;
    answer->exit = kFormExitConfirm;
  } else if (form_replies_.empty()) {
    answer->result = kErrCancelled;
    answer->exit = kFormExitCancel;
  } else {
    const FormReply reply = std::move(form_replies_.front());
    form_replies_.pop_front();
    answer->result = reply.result;
    answer->exit = reply.exit;
    // Only positions both the reply and the form have are copied, and read-only fields keep their
    // value. Example: three fields, five reply values and the second field read-only: the first
    // and third values are taken, the rest dropped.
    for (size_t i = 0; i < reply.values.size() && i < answer->values.size(); ++i) {
      if (!form.spec->fields[i].read_only) answer->values[i] = reply.values[i];
    }
  }
  // The record keeps what was returned, after read-only fields were skipped.
  shown.result = answer->result;
  shown.exit = answer->exit;
  shown.values = answer->values;
  forms_.push_back(std::move(shown));
}

uint16_t ScriptedWindow::SelectItem(const SelectRequest& request) {
  Selection shown;
  shown.heading.assign(request.heading.view());
  const uint16_t count = ItemCount(request.items, request.separator);
  for (uint16_t i = 1; i <= count; ++i) {
    // Items are trimmed and unquoted as the Qt select dialog does, so the recorded items match
    // what its list shows.
    shown.items.emplace_back(StrUnquote(StrTrim(ItemGet(request.items, request.separator, i))).view());
  }
  if (!selections_queue_.empty()) {
    shown.answer = selections_queue_.front();
    selections_queue_.pop_front();
    // A queued position past the last item becomes 0, as if nothing was chosen.
    if (shown.answer > count) shown.answer = 0;
  }
  selections_.push_back(shown);
  return shown.answer;
}

bool ScriptedWindow::SelectFile(const FileRequest& request, std::string* path) {
  FileChoice shown;
  shown.title.assign(request.title.view());
  shown.save = request.save;
  shown.pattern.assign(request.pattern.view());
  shown.folder.assign(request.folder.view());
  if (!files_queue_.empty()) {
    shown.answer = std::move(files_queue_.front());
    files_queue_.pop_front();
  }
  files_.push_back(shown);
  // No queued path, or an empty one, counts as a cancelled choice and leaves *path untouched.
  if (shown.answer.empty()) return false;
  *path = shown.answer;
  return true;
}

void ScriptedWindow::PressProgressCancel() {
  // Passes frame_token_'s address, the same frame handle ProgressWindowCreate returns; nothing
  // happens while no window is open.
  if (progress_open_) ProgressCancelRequest(&frame_token_);
}

ProgressHandles ScriptedWindow::ProgressWindowCreate(uint16_t width, bool text_mode) {
  progress_open_ = true;
  progress_text_mode_ = text_mode;
  progress_width_ = width;
  progress_range_ = 0;
  progress_position_ = 0;
  progress_text_.clear();
  progress_title_.clear();
  // Example: width 200 in text mode logs "open 200 text".
  Log("open " + std::to_string(width) + (text_mode ? " text" : " bar"));
  // With fail_child_ set the child handle is null.
  return ProgressHandles{&frame_token_, fail_child_ ? nullptr : &child_token_, nullptr};
}

void ScriptedWindow::ProgressWindowRange(void* /*frame*/, uint32_t range) {
  progress_range_ = range;
  Log("range " + std::to_string(range));
}

void ScriptedWindow::ProgressWindowPosition(void* /*frame*/, uint32_t position) {
  progress_position_ = position;
  Log("pos " + std::to_string(position));
}

void ScriptedWindow::ProgressWindowText(void* /*frame*/, StrDesc text) {
  // Setting text also switches the recorded mode to text, as the Qt window switches from its bar
  // to its text area.
  progress_text_mode_ = true;
  progress_text_.assign(text.view());
  Log("text " + progress_text_);
}

void ScriptedWindow::ProgressWindowTitle(void* /*frame*/, StrDesc text) {
  progress_title_.assign(text.view());
  Log("title " + progress_title_);
}

void ScriptedWindow::ProgressWindowDestroy(void* /*frame*/, void* /*previous*/) {
  // Only the open flag changes; the other progress fields keep their last values after close.
  progress_open_ = false;
  Log("close");
}

bool ScriptedWindow::TimerStart(void* window, uint16_t id, uint32_t ms, TimerFn tick) {
  // Starting an existing window and id pair replaces its interval and tick instead of adding a
  // second entry.
  for (Timer& t : timers_) {
    if (t.window == window && t.id == id) {
      t.ms = ms;
      t.tick = tick;
      return true;
    }
  }
  timers_.push_back(Timer{window, id, ms, tick});
  return true;
}

void ScriptedWindow::TimerStop(void* window, uint16_t id) {
  for (size_t i = 0; i < timers_.size(); ++i) {
    if (timers_[i].window == window && timers_[i].id == id) {
      // TimerStart keeps each pair unique, so there is at most one entry to remove.
      timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

int ScriptedWindow::TickTimers() {
  // A tick may stop or restart timers: each one due is looked up again before it runs.
  const std::vector<Timer> due = timers_;
  int ticked = 0;
  for (const Timer& d : due) {
    for (const Timer& t : timers_) {
      if (t.window != d.window || t.id != d.id) continue;
      // The copy keeps the tick and its ids valid even if the tick erases entries or adds one and
      // reallocates timers_.
      const Timer now = t;
      now.tick(now.window, now.id);
      ++ticked;
      break;
    }
  }
  return ticked;
}

void ScriptedWindow::Log(std::string entry) {
  // Entries past kProgressLogMax are dropped; earlier ones are kept.
  if (progress_log_.size() < kProgressLogMax) progress_log_.push_back(std::move(entry));
}

void ScriptedWindow::Clear() {
  answers_.clear();
  boxes_.clear();
  discards_ = 0;
  pumps_ = 0;
  form_replies_.clear();
  forms_.clear();
  selections_queue_.clear();
  selections_.clear();
  files_queue_.clear();
  files_.clear();
  closed_.clear();
  posted_.clear();
  progress_log_.clear();
}

}  // namespace velora
