#include "monitor/emulator_input.h"

#include <algorithm>

#include "common/text.h"

namespace zorvane::monitor {
namespace {

constexpr char kEsc = '\x1b';
// The emulator keeps 16 parameters: 15 separators.
constexpr int kMaxSeparators = 15;
constexpr int kMaxSignificantDigits = 5;
// Device status report: the emulator answers "ok" (the answer goes nowhere) and changes nothing.
constexpr std::string_view kStatusRequest = "\x1b[5n";

// Characters the emulator surely draws one or two cells wide: ASCII, Latin, Greek and Cyrillic
// letters, punctuation, symbols, arrows, box drawing and shapes, CJK ideographs, Hangul and the
// full-width forms. Combining marks, format characters and anything not listed here might be
// zero wide.
bool surely_has_width(char32_t cp) {
  return (cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa1 && cp <= 0x2ff) || (cp >= 0x370 && cp <= 0x482) ||
         (cp >= 0x2010 && cp <= 0x2027) || (cp >= 0x2030 && cp <= 0x205e) || (cp >= 0x2070 && cp <= 0x20cf) ||
         (cp >= 0x2100 && cp <= 0x2bff) || (cp >= 0x4e00 && cp <= 0x9fff) || (cp >= 0xac00 && cp <= 0xd7a3) ||
         (cp >= 0xff01 && cp <= 0xff60);
}

// Every table of character widths starts its wide characters at U+1100 (Hangul Jamo); below it,
// the emulator draws every character one cell wide.
bool may_be_wide(char32_t cp) { return cp >= 0x1100; }

}  // namespace

std::size_t EmulatorInput::filter(std::string_view bytes, std::string& out) {
  out.reserve(out.size() + bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (state_) {
      case State::kText: {
        // A run of printable ASCII: every byte of it does what the first does, so it is taken whole.
        std::size_t end = i;
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) - 0x20u <= 0x7eu - 0x20u) ++end;
        if (end == i) {
          text_byte(c, out);
          continue;
        }
        flush(out);
        run_line_feeds_ = 0;
        utf8_missing_ = 0;  // a character cut by the run leaves no repeatable character behind
        repeatable_ = true;
        last_character_ = static_cast<unsigned char>(bytes[end - 1]);
        out.append(bytes.substr(i, end - i));
        i = end - 1;
        continue;
      }
      case State::kEscape:
        if (osc_escape_) {
          osc_escape_ = false;
          if (c == '\\' && osc_ended()) {
            state_ = State::kText;
            out.push_back(c);
            return i + 1;
          }
        }
        osc_collecting_ = c == ']';
        if (osc_collecting_) osc_text_.clear();
        // The emulator starts a control sequence at `[` after intermediate bytes too (`ESC SP [`).
        if (c == '[') {
          state_ = State::kControlSequence;
          separators_ = 0;
          significant_digits_ = 0;
          repeat_count_ = 0;
          dropping_ = false;
          plain_ = true;
        } else if (c == 'P') {
          state_ = State::kDeviceControl;
        } else if (c == ']' || c == 'X' || c == '^' || c == '_') {
          state_ = State::kString;
        } else if (byte >= 0x30 && byte <= 0x7e) {
          state_ = State::kText;
        }
        // Controls are carried out inside a sequence without ending it; intermediate and other
        // bytes are left to the emulator, and the filter keeps the sequence open.
        if (byte >= 0x80) repeatable_ = false;
        out.push_back(c);
        // A restored cursor (DECRC) may lie below a screen that has shrunk since it was saved. A
        // status request that the emulator answers changes nothing, and like every control
        // sequence it ends by keeping the cursor on the screen.
        if (c == '8') out.append(kStatusRequest);
        continue;
      case State::kString:
        // Whether the emulator draws these bytes is not followed; one that might be a zero-wide
        // character makes a repeat unsafe.
        if (byte >= 0x80) repeatable_ = false;
        out.push_back(c);
        if (c == kEsc) {
          state_ = State::kEscape;
          osc_escape_ = osc_collecting_;
        } else if (c == '\a') {
          state_ = State::kText;
          if (osc_ended()) return i + 1;
        } else if (osc_collecting_) {
          if (osc_text_.size() < kMaxSizeRecordBytes) osc_text_.push_back(c);
          else osc_collecting_ = false;
        }
        continue;
      case State::kControlSequence:
        control_sequence_byte(c, out);
        continue;
      case State::kDeviceControl:
      case State::kDeviceControlDollar:
        if (byte >= 0x80) repeatable_ = false;
        if (c == kEsc) {
          state_ = State::kEscape;
        } else if (byte < 0x20 || byte == 0x7f) {
          // Controls do not end the string.
        } else if (c == '$' && state_ == State::kDeviceControl) {
          state_ = State::kDeviceControlDollar;
        } else {
          // A status-string request ($q) the emulator does not know makes it format its answer
          // from a wrong argument list and crash. Nobody reads the answers: without its `q` the
          // string is one the emulator ignores.
          const bool status_request = state_ == State::kDeviceControlDollar && c == 'q';
          state_ = State::kString;
          if (status_request) continue;
        }
        out.push_back(c);
        continue;
    }
  }
  return bytes.size();
}

bool EmulatorInput::osc_ended() {
  if (!osc_collecting_) return false;
  osc_collecting_ = false;
  size_ = parse_size_record_body(osc_text_);
  return size_.has_value();
}

void EmulatorInput::control_sequence_byte(char c, std::string& out) {
  const auto byte = static_cast<unsigned char>(c);
  if (c == kEsc) {
    state_ = State::kEscape;
  } else if (c == ';' || c == ':') {
    if (separators_ >= kMaxSeparators) {
      dropping_ = true;  // the parameters past the last one kept
      return;
    }
    ++separators_;
    significant_digits_ = 0;
  } else if (c >= '0' && c <= '9') {
    if (dropping_) return;
    if (c == '0' && significant_digits_ == 0) {
      // Leading zeros leave the number as it is.
    } else if (significant_digits_ >= kMaxSignificantDigits) {
      return;
    } else {
      ++significant_digits_;
    }
    if (separators_ == 0) repeat_count_ = repeat_count_ * 10 + (c - '0');
  } else if (byte >= 0x40 && byte <= 0x7e) {
    state_ = State::kText;
    // A repeat (REP) after no character, or after one of no width, never ends in the emulator: it
    // steps the cursor by the last character's width until the count is done. It is turned into
    // a sequence the emulator ignores.
    if (c == 'b' && plain_ && !repeatable_) c = '~';
    if (c == 'b' && plain_ && may_be_wide(last_character_)) {
      out.push_back('~');
      std::string character;
      text::append_utf8(character, last_character_);
      const std::size_t count = std::min<std::size_t>(repeat_count_ > 0 ? repeat_count_ : 1, repeat_limit_);
      out.reserve(out.size() + count * character.size());
      for (std::size_t n = 0; n < count; ++n) out += character;
      return;
    }
  } else {
    if (byte >= 0x80) repeatable_ = false;
    if ((byte >= 0x20 && byte <= 0x2f) || (byte >= 0x3c && byte <= 0x3f)) plain_ = false;
  }
  out.push_back(c);
}

void EmulatorInput::text_byte(char c, std::string& out) {
  if (c == '\n' || c == '\r') {
    if (utf8_missing_ > 0) repeatable_ = false;  // a cut character
    utf8_missing_ = 0;
    if (c == '\n') ++run_line_feeds_;
    if (line_feed_run_limit_ == 0 || run_line_feeds_ <= line_feed_run_limit_) {
      out.push_back(c);
      return;
    }
    // Past the limit every row in view and in the scrollback is blank, and stays blank whatever
    // more line feeds come; only where the cursor ends up in its row can still change.
    if (c == '\r') {
      cut_carriage_return_ = true;
      cut_line_feed_ = false;
    } else {
      cut_line_feed_ = true;
    }
    return;
  }
  flush(out);
  run_line_feeds_ = 0;
  out.push_back(c);
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x80) {
    if (utf8_missing_ > 0) repeatable_ = false;  // a cut character
    utf8_missing_ = 0;
    if (c == kEsc) state_ = State::kEscape;
    if (byte >= 0x20 && byte <= 0x7e) {
      repeatable_ = true;
      last_character_ = static_cast<char32_t>(byte);
    }
  } else if (byte >= 0xc2 && byte <= 0xf4) {
    utf8_missing_ = byte >= 0xf0 ? 3 : byte >= 0xe0 ? 2 : 1;
    code_point_ = byte & (byte >= 0xf0 ? 0x07 : byte >= 0xe0 ? 0x0f : 0x1f);
  } else if (byte <= 0xbf && utf8_missing_ > 0) {
    code_point_ = (code_point_ << 6) | (byte & 0x3f);
    if (--utf8_missing_ == 0) {
      repeatable_ = surely_has_width(code_point_);
      last_character_ = code_point_;
    }
  } else {
    utf8_missing_ = 0;
    repeatable_ = false;
  }
}

void EmulatorInput::flush(std::string& out) {
  if (cut_carriage_return_) out.push_back('\r');
  if (cut_line_feed_) out.push_back('\n');
  cut_carriage_return_ = cut_line_feed_ = false;
}

}  // namespace zorvane::monitor
