/*
 * Reads one line from a terminal, redrawing the prompt and text after every key, with control-key
 * editing, arrow and Home/End/Delete escape sequences, and a history kept in the editor across
 * calls to Read. RawMode puts the input into unbuffered, no-echo mode for the length of one Read
 * and restores it when Read returns. The text is kept as UTF-8 bytes, and cursor moves and erases
 * step over continuation bytes so a multibyte character counts as one column.
 */
#include "tools/velora/line_editor.h"

#include <termios.h>
#include <unistd.h>

namespace velora::cli {
namespace {

// Puts the terminal into character-at-a-time mode without echo, and back.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    // If the settings cannot be read, active_ stays false, so the mode is neither changed nor
    // restored.
    if (::tcgetattr(fd_, &saved_) != 0) return;
    struct termios raw = saved_;
    // With ISIG off, Ctrl-C arrives as byte 3 instead of a signal; with ICRNL off, Enter arrives
    // as '\r'. VMIN 1 and VTIME 0 make each read wait for a single byte.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &raw) == 0;
  }
  ~RawMode() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  int fd_;
  struct termios saved_ = {};
  bool active_ = false;
};

// UTF-8 continuation bytes have the top bits 10.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Steps back to the lead byte of the previous character. For example, in "aé" (bytes a, C3, A9)
// with at 3, at becomes 2, a continuation byte, then 1.
size_t CharLeft(const std::string& s, size_t at) {
  if (at == 0) return 0;
  --at;
  while (at > 0 && IsContinuation(s[at])) --at;
  return at;
}

size_t CharRight(const std::string& s, size_t at) {
  if (at >= s.size()) return s.size();
  ++at;
  while (at < s.size() && IsContinuation(s[at])) ++at;
  return at;
}

// One column per lead byte between from and to.
size_t Columns(const std::string& s, size_t from, size_t to) {
  size_t n = 0;
  for (size_t i = from; i < to; ++i) n += IsContinuation(s[i]) ? 0 : 1;
  return n;
}

}  // namespace

// Repeats short writes until everything is out; on an error or a zero-byte write it stops without
// reporting.
void LineEditor::Write(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(out_, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void LineEditor::Redraw(const std::string& prompt, const std::string& text, size_t cursor) {
  // Return to column 0, write the prompt and the whole text, then clear to the end of the line.
  // For example, text "abc" with the cursor at 1 ends with ESC[2D to move back two columns.
  std::string frame = "\r" + prompt + text + "\x1b[K";
  const size_t back = Columns(text, cursor, text.size());
  if (back > 0) frame += "\x1b[" + std::to_string(back) + "D";
  Write(frame);
}

bool LineEditor::Read(const std::string& prompt, std::string* line) {
  RawMode raw(in_);
  std::string text;
  size_t cursor = 0;
  size_t browse = history_.size();  // history entry shown; size() is the line being typed
  std::string typed;                // the line being typed while the history is browsed
  Redraw(prompt, text, cursor);
  for (;;) {
    char c = 0;
    // End of input or a read error ends the line as Ctrl-D on an empty line does: Read returns
    // false.
    const ssize_t n = ::read(in_, &c, 1);
    if (n <= 0) {
      Write("\r\n");
      return false;
    }
    if (c == '\r' || c == '\n') {
      Write("\r\n");
      // Non-empty lines are added to the history unless they repeat the last entry.
      if (!text.empty() && (history_.empty() || history_.back() != text)) history_.push_back(text);
      *line = text;
      return true;
    }
    if (c == 4) {  // Ctrl-D
      if (text.empty()) {
        Write("\r\n");
        return false;
      }
      if (cursor < text.size()) text.erase(cursor, CharRight(text, cursor) - cursor);
    } else if (c == 3) {  // Ctrl-C
      Write("^C\r\n");
      text.clear();
      cursor = 0;
      browse = history_.size();
    } else if (c == 127 || c == 8) {
      const size_t left = CharLeft(text, cursor);
      text.erase(left, cursor - left);
      cursor = left;
    } else if (c == 1) {
      cursor = 0;
    } else if (c == 5) {
      cursor = text.size();
    } else if (c == 2) {
      cursor = CharLeft(text, cursor);
    } else if (c == 6) {
      cursor = CharRight(text, cursor);
    } else if (c == 11) {
      text.erase(cursor);
    } else if (c == 21) {
      text.erase(0, cursor);
      cursor = 0;
    } else if (c == 16 || c == 14 || c == 27) {
      // Ctrl-P and Ctrl-N act as up and down. ESC must be followed by '[' or 'O' and a key letter.
      // A digit means the form ESC [ n ~ (3 Delete, 1 or 7 Home, 4 or 8 End). An incomplete or
      // unknown sequence is skipped without a redraw.
      char key = c == 16 ? 'A' : (c == 14 ? 'B' : 0);
      if (c == 27) {
        char seq[2] = {0, 0};
        if (::read(in_, &seq[0], 1) != 1 || ::read(in_, &seq[1], 1) != 1) continue;
        if (seq[0] != '[' && seq[0] != 'O') continue;
        key = seq[1];
        if (key >= '0' && key <= '9') {  // "ESC [ n ~"
          char tilde = 0;
          if (::read(in_, &tilde, 1) != 1 || tilde != '~') continue;
          if (key == '3' && cursor < text.size()) text.erase(cursor, CharRight(text, cursor) - cursor);
          if (key == '1' || key == '7') cursor = 0;
          if (key == '4' || key == '8') cursor = text.size();
          key = 0;
        }
      }
      if (key == 'A' && browse > 0) {
        // Leaving the bottom of the history saves the line being typed; coming back down to size()
        // restores it.
        if (browse == history_.size()) typed = text;
        text = history_[--browse];
        cursor = text.size();
      } else if (key == 'B' && browse < history_.size()) {
        ++browse;
        text = browse == history_.size() ? typed : history_[browse];
        cursor = text.size();
      } else if (key == 'C') {
        cursor = CharRight(text, cursor);
      } else if (key == 'D') {
        cursor = CharLeft(text, cursor);
      } else if (key == 'H') {
        cursor = 0;
      } else if (key == 'F') {
        cursor = text.size();
      }
    } else if (static_cast<unsigned char>(c) >= 32) {
      text.insert(cursor, 1, c);
      ++cursor;
    }
    Redraw(prompt, text, cursor);
  }
}

}  // namespace velora::cli
