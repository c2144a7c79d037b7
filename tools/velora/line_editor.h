// LineEditor: reads lines from a terminal with editing and history, for the small
// read-eval-print loop of `velora eval`.
//
// Keys: printable text is inserted at the cursor; Left/Right (or Ctrl-B/Ctrl-F),
// Home/End (Ctrl-A/Ctrl-E), Backspace, Delete, Ctrl-K (cut to the end), Ctrl-U (cut to
// the start), Up/Down (or Ctrl-P/Ctrl-N) walk the history; Enter ends the line,
// Ctrl-C drops it, Ctrl-D on an empty line ends the input. The terminal is in raw mode
// only while a line is being read. Texts are the terminal's UTF-8; the cursor moves
// by whole characters.
#ifndef VELORA_TOOLS_VELORA_LINE_EDITOR_H_
#define VELORA_TOOLS_VELORA_LINE_EDITOR_H_

#include <string>
#include <vector>

namespace velora::cli {

class LineEditor {
 public:
  LineEditor(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {}
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // Shows `prompt` and reads one line into *line; false at the end of the input.
  bool Read(const std::string& prompt, std::string* line);

 private:
  void Redraw(const std::string& prompt, const std::string& text, size_t cursor);
  void Write(const std::string& s);

  int in_;
  int out_;
  std::vector<std::string> history_;
};

}  // namespace velora::cli

#endif  // VELORA_TOOLS_VELORA_LINE_EDITOR_H_
