#include "recorder/stream_boundary.h"

#include <cstring>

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

// Only what the bytes' end depends on is read: a sequence under way at their start, then the last
// escape sequence among them, then the last few bytes for a character cut at the end. In text,
// only ESC begins a sequence, and an ESC inside any sequence or string starts a new one (or
// ends a string as ST, which leaves text as well), so the state after the last ESC does not
// depend on anything before it. Output is mostly text: a chunk costs a backward search for ESC.
void StreamBoundary::pass(std::string_view bytes) {
  std::size_t at = 0;
  if (state_ != State::kText) at = to_text(bytes, 0);
  if (at == bytes.size()) return;
  // memchr is the C library's fast search (memrchr is not everywhere).
  std::size_t last_escape = std::string_view::npos;
  for (const char* p = bytes.data() + at; p < bytes.data() + bytes.size();) {
    const auto* found = static_cast<const char*>(std::memchr(p, kEsc, static_cast<std::size_t>(bytes.data() + bytes.size() - p)));
    if (found == nullptr) break;
    last_escape = static_cast<std::size_t>(found - bytes.data());
    p = found + 1;
  }
  if (last_escape != std::string_view::npos) {
    utf8_missing_ = 0;
    state_ = State::kEscape;
    at = to_text(bytes, last_escape + 1);
    if (at == bytes.size()) return;
  }
  // Text from `at` to the end, without ESC: only a character cut at the end matters.
  const std::string_view text = bytes.substr(at);
  std::size_t continuation = 0;
  while (continuation < text.size() && continuation < 4 &&
         (static_cast<unsigned char>(text[text.size() - 1 - continuation]) & 0xc0) == 0x80)
    ++continuation;
  if (continuation == text.size()) {
    // All continuation bytes: they go on a character begun before.
    utf8_missing_ = utf8_missing_ > static_cast<int>(continuation) ? utf8_missing_ - static_cast<int>(continuation) : 0;
    return;
  }
  const auto lead = static_cast<unsigned char>(text[text.size() - 1 - continuation]);
  const int length = lead >= 0xc2 && lead <= 0xf4 ? (lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2) : 1;
  utf8_missing_ = length - 1 > static_cast<int>(continuation) ? length - 1 - static_cast<int>(continuation) : 0;
}

// Follows a sequence under way, from `from` byte by byte; returns where text begins again
// (bytes.size() when it does not).
std::size_t StreamBoundary::to_text(std::string_view bytes, std::size_t from) {
  for (std::size_t i = from; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    switch (state_) {
      case State::kText:
        return i;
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
  return bytes.size();
}

}  // namespace zorvane::recorder
