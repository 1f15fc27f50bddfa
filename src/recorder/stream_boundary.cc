#include "recorder/stream_boundary.h"

namespace zorvane::recorder {
namespace {

constexpr unsigned char kEsc = 0x1b, kBel = 0x07, kCan = 0x18, kSub = 0x1a;

}  // namespace

void StreamBoundary::escape_byte(unsigned char byte) {
  if (byte == '[') {
    state_ = State::kControlSequence;
  } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
    state_ = State::kString;
  } else if (byte == kEsc) {
    state_ = State::kEscape;
  } else if (byte == kCan || byte == kSub || (byte >= 0x30 && byte <= 0x7e)) {
    state_ = State::kText;
  }
  // Intermediate bytes (ESC ( B) and other controls leave the sequence open.
}

void StreamBoundary::pass(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    const unsigned char byte = *p++;
    switch (state_) {
      case State::kText:
        if (byte < 0x80) {
          if (utf8_missing_ > 0) utf8_missing_ = 0;  // a cut character ends here
          if (byte == kEsc) state_ = State::kEscape;
        } else if (byte >= 0xc2 && byte <= 0xf4) {
          utf8_missing_ = byte >= 0xf0 ? 3 : byte >= 0xe0 ? 2 : 1;
        } else if (byte <= 0xbf && utf8_missing_ > 0) {
          --utf8_missing_;
        } else {
          utf8_missing_ = 0;
        }
        break;
      case State::kEscape:
        escape_byte(byte);
        break;
      case State::kControlSequence:
        if (byte == kEsc) state_ = State::kEscape;
        else if ((byte >= 0x40 && byte <= 0x7e) || byte == kCan || byte == kSub) state_ = State::kText;
        break;
      case State::kString:
        if (byte == kEsc) state_ = State::kStringEscape;
        else if (byte == kBel || byte == kCan || byte == kSub) state_ = State::kText;
        break;
      case State::kStringEscape:
        if (byte == '\\') state_ = State::kText;
        else if (byte != kEsc) escape_byte(byte);
        break;
    }
  }
}

}  // namespace zorvane::recorder
