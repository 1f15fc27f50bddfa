// Where bytes of its own may go into a terminal output stream without changing what the stream
// draws: between characters and outside every escape sequence. The recorder puts its size records
// into a session's transcript only there, so that `cat` of the log and every replay of it draw the
// session's output as the terminal did.
//
// One StreamBoundary follows one stream, fed every byte in order. Not thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace zorvane::recorder {

class StreamBoundary {
 public:
  // The bytes that follow those passed so far.
  void pass(std::string_view bytes);
  // Whether the bytes passed so far end between characters and outside any escape sequence.
  bool at_boundary() const { return state_ == State::kText && utf8_missing_ == 0; }

 private:
  // The states of an ECMA-48 parser that matter here: a string (OSC, DCS, SOS, PM, APC) ends at
  // BEL or ST; CAN and SUB cancel any sequence.
  enum class State { kText, kEscape, kControlSequence, kString, kStringEscape };
  void escape_byte(unsigned char byte);
  std::size_t to_text(std::string_view bytes, std::size_t from);

  State state_ = State::kText;
  int utf8_missing_ = 0;  // continuation bytes still to come of the character under way
};

}  // namespace zorvane::recorder
