// What the screen reader writes into the terminal emulator (libvterm 0.1.4): a log's bytes, with
// the few inputs the emulator does not take safely or cheaply rewritten into ones that leave the
// same screen.
//
// - A control sequence keeps at most 16 parameters. The emulator stores them in a fixed array of
//   16 without checking the count, so a longer list (`ESC [ ;;;;;;;;;;;;;;;; m`, or an ordinary
//   colour sequence with 17 attributes) writes past the array and corrupts the emulator. Later
//   parameters are dropped, the sequence itself is kept.
// - A parameter keeps at most 5 significant digits. Larger numbers overflow the emulator's
//   arithmetic; any number of 10000 or more is already past every edge of a screen this reader
//   makes, and a cut number stays that large.
// - A run of line feeds (with carriage returns among them) is cut once it has scrolled every row
//   of the screen and of the scrollback blank. Each further line feed would scroll blank rows over
//   blank rows, at the cost of moving the whole screen, so a log of blank lines would cost far
//   more than any other output. What the cut part would still have done (put the cursor in the
//   first column) is written in its place.
// - A repeat of the last character (REP, `ESC [ n b`) is passed only when that character surely
//   has a width: after no character or a zero-wide one the emulator loops for ever. A repeat of a
//   character that may be two cells wide (any from U+1100 on) is written out as that many of the
//   character: the emulator's repeat steps such a character over the end of a row that has one
//   cell left, past the screen's memory, while written characters wrap to the next row as typed
//   ones do. At most `repeat_limit` are written: that many fill every row of the screen and of the
//   scrollback, and more could only change how far the cursor's row is filled.
// - A restore of the saved cursor (DECRC, `ESC 8`) is followed by a status request (`ESC [ 5 n`).
//   The emulator restores a cursor saved before the screen shrank below its last row, where the
//   next character is written past the screen's memory; a control sequence, this one included,
//   ends by keeping the cursor on the screen.
// - A device-control string that requests a status string (`ESC P $ q`) loses its `q`: the
//   emulator answers a request it does not know with a malformed format and crashes, and answers
//   go nowhere here anyway.
//
// - A size record (monitor/size_record.h) is passed on like any OSC string, which the emulator
//   ignores, and is reported: the filter stops right after it, so that its reader resizes the
//   emulator at that byte.
//
// One filter belongs to one emulator and sees every byte written to it, in order: it follows the
// emulator's escape-sequence state across writes. Not thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "monitor/size_record.h"

namespace zorvane::monitor {

class EmulatorInput {
 public:
  // `line_feed_run_limit`: the line feeds of one run written before the run is cut; 0 keeps every
  // line feed. `repeat_limit`: the most characters a repeat is written out as.
  EmulatorInput(std::size_t line_feed_run_limit, std::size_t repeat_limit)
      : line_feed_run_limit_(line_feed_run_limit), repeat_limit_(repeat_limit) {}

  // Appends to `out` what to write for `bytes`, up to the end of the first size record among them;
  // returns how many bytes it took (all of them when there is no record). Right after a record,
  // take_size() gives its size.
  std::size_t filter(std::string_view bytes, std::string& out);
  // The size of the record that ended the last filter, once.
  std::optional<RecordedSize> take_size() { return std::exchange(size_, std::nullopt); }
  // Appends what stands for the part of a run cut since the last call, so that the emulator's
  // screen is as the bytes left it whenever it is read.
  void flush(std::string& out);
  // The screen changed its size (see the constructor).
  void set_line_feed_run_limit(std::size_t limit) { line_feed_run_limit_ = limit; }
  void set_repeat_limit(std::size_t limit) { repeat_limit_ = limit; }
  // The next bytes do not follow the previous ones: a run of line feeds ends here.
  void break_run() {
    run_line_feeds_ = 0;
    osc_collecting_ = osc_escape_ = false;
  }

 private:
  // The emulator's parser states that matter here, followed so that the filter is never in text
  // while the emulator reads parameters: where the two could part (strings such as OSC, bytes the
  // emulator ignores), the filter stays in the escape or control sequence longer. At worst it
  // then cuts a long number or list in text that follows a malformed sequence.
  enum class State { kText, kEscape, kControlSequence, kDeviceControl, kDeviceControlDollar, kString };

  void text_byte(char c, std::string& out);
  void control_sequence_byte(char c, std::string& out);
  // An OSC string ended: whether it was a size record (then kept in size_).
  bool osc_ended();

  std::size_t line_feed_run_limit_;
  std::size_t repeat_limit_;
  State state_ = State::kText;
  int separators_ = 0;          // in the current control sequence
  bool dropping_ = false;       // the parameters past the 16th
  bool plain_ = true;           // no leader or intermediate byte in the current control sequence
  // The last character drawn surely has a width (see `surely_has_width`), so a repeat of it ends.
  bool repeatable_ = false;
  char32_t last_character_ = 0;  // the last character drawn, while repeatable_
  int repeat_count_ = 0;         // the first parameter of the current control sequence
  int utf8_missing_ = 0;  // continuation bytes still to come of the character being read
  char32_t code_point_ = 0;
  int significant_digits_ = 0;  // of the current parameter
  std::size_t run_line_feeds_ = 0;
  bool cut_carriage_return_ = false;  // since the last flush
  bool cut_line_feed_ = false;        // since the last cut carriage return
  // The text of the OSC string under way, while it may still be a size record.
  std::string osc_text_;
  bool osc_collecting_ = false;
  bool osc_escape_ = false;  // an ESC ended the text: a `\` next makes it ST
  std::optional<RecordedSize> size_;
};

}  // namespace zorvane::monitor
