/*
 * Turns a terminal size into an OSC string and back, and searches raw bytes backwards for the
 * latest such string. The search hands each candidate's text to the same strict parser, so both
 * accept one form only. Nothing is kept between calls.
 */
#include "monitor/size_record.h"

#include <algorithm>

namespace zorvane::monitor {
namespace {

constexpr int kMaxRecordedNumber = 999999;

// Decimal digits at the start of `text`, taken off it; nothing when there are none.
std::optional<int> take_number(std::string_view& text) {
  std::size_t n = 0;
  long value = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
    // Capping at each digit keeps the product below ten million, so no run of digits overflows,
    // yet all of them are consumed.
    value = std::min<long>(value * 10 + (text[n] - '0'), kMaxRecordedNumber);
    ++n;
  }
  if (n == 0) return std::nullopt;
  text.remove_prefix(n);
  return static_cast<int>(value);
}

}  // namespace

std::string size_record(RecordedSize size) {
  std::string out = "\x1b]";
  out += kSizeRecordBody;
  // A negative number would write a sign that the parser refuses, so -3 becomes 0.
  out += std::to_string(std::clamp(size.columns, 0, kMaxRecordedNumber));
  out += 'x';
  out += std::to_string(std::clamp(size.rows, 0, kMaxRecordedNumber));
  out += '\x07';
  return out;
}

std::optional<RecordedSize> parse_size_record_body(std::string_view osc_text) {
  if (!osc_text.starts_with(kSizeRecordBody)) return std::nullopt;
  osc_text.remove_prefix(kSizeRecordBody.size());
  const auto columns = take_number(osc_text);
  if (!columns || osc_text.empty() || osc_text.front() != 'x') return std::nullopt;
  osc_text.remove_prefix(1);
  const auto rows = take_number(osc_text);
  if (!rows || !osc_text.empty()) return std::nullopt;
  return RecordedSize{*columns, *rows};
}

std::optional<FoundSizeRecord> last_size_record(std::string_view bytes, std::size_t before) {
  const std::string prefix = "\x1b]" + std::string(kSizeRecordBody);
  if (before == 0) return std::nullopt;
  // rfind includes its start position, hence the minus one; a `before` of 0 would wrap round to
  // npos and search everything.
  std::size_t from = before == std::string_view::npos ? std::string_view::npos : before - 1;
  while (true) {
    const std::size_t pos = bytes.rfind(prefix, from);
    if (pos == std::string_view::npos) return std::nullopt;
    const std::size_t body = pos + 2;
    // The text ends at BEL or at ST (ESC \); a record has no room for more than a few digits.
    const std::size_t limit = std::min(bytes.size(), pos + kMaxSizeRecordBytes + 1);
    for (std::size_t end = body; end < limit; ++end) {
      if (bytes[end] == '\x07' || (bytes[end] == '\x1b' && end + 1 < bytes.size() && bytes[end + 1] == '\\')) {
        if (auto size = parse_size_record_body(bytes.substr(body, end - body))) return FoundSizeRecord{*size, pos};
        // The first terminator settles this candidate; if its text is malformed, the search moves
        // on to an earlier prefix.
        break;
      }
    }
    // Without this, 0 - 1 would wrap to npos and the search would start over from the end forever.
    if (pos == 0) return std::nullopt;
    from = pos - 1;
  }
}

}  // namespace zorvane::monitor
