/*
 * Validates, decodes, cuts, splits and cleans UTF-8 held in byte strings. What counts as well
 * formed is decided in valid_sequence_length; is_valid_utf8, decode_lossy and next_code_point rest
 * on it, and trimming and white space folding walk the text through next_code_point. The character
 * counting and cutting functions look only at lead bytes, so their results are exact just for
 * valid text. The functions share no state.
 */
#include "common/text.h"

#include <cerrno>
#include <cstdlib>

namespace zorvane::text {
namespace {

// Length of the valid UTF-8 sequence at bytes[pos], or 0 when none starts there.
std::size_t valid_sequence_length(std::string_view bytes, std::size_t pos) {
  // The lead byte is read without a bounds check, so pos must lie inside bytes.
  const auto b0 = static_cast<unsigned char>(bytes[pos]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // A smaller second byte would be an overlong form of a code point below U+0800.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    // The same rule for four bytes: below 0x90 the value would fit in three.
    if (b0 == 0xF0) lo = 0x90;
    // A larger second byte would go past U+10FFFF, the last code point.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (pos + len > bytes.size()) return 0;
  const auto b1 = static_cast<unsigned char>(bytes[pos + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    const auto b = static_cast<unsigned char>(bytes[pos + i]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

}  // namespace

// Takes in the separators 0x1C to 0x1F and the no-break spaces, but not the zero width space
// U+200B.
bool is_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// Byte length of the line boundary at text[pos], or 0.
std::size_t boundary_length(std::string_view text, std::size_t pos) {
  const auto c = static_cast<unsigned char>(text[pos]);
  switch (c) {
    case '\n': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
      return 1;
    case '\r':
      // A CR LF pair is one boundary, so it does not produce an extra empty line.
      return (pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    case 0xC2:
      // C2 85 is U+0085, the next line control.
      return (pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x85) ? 2 : 0;
    case 0xE2:
      if (pos + 2 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x80) {
        const auto c2 = static_cast<unsigned char>(text[pos + 2]);
        // E2 80 A8 and E2 80 A9 are U+2028 and U+2029, the line and paragraph separators.
        if (c2 == 0xA8 || c2 == 0xA9) return 3;
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t len = valid_sequence_length(bytes, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

// Drops one byte at a time where no sequence starts, so good text right after a broken lead byte
// survives: "a", 0xE4, "b" becomes "ab".
std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t len = valid_sequence_length(bytes, pos);
    if (len == 0) {
      ++pos;
      continue;
    }
    out.append(bytes.data() + pos, len);
    pos += len;
  }
  return out;
}

// A sequence has at most four bytes, so a cut leaves at most three stray bytes in front. With B8
// AD "x", offsets 0 and 1 fail and offset 2 gives "x". Text that is broken elsewhere falls through
// to decode_lossy.
std::string decode_skipping_cut_start(std::string_view bytes) {
  for (std::size_t offset = 0; offset < 4 && offset < bytes.size(); ++offset) {
    if (is_valid_utf8(bytes.substr(offset))) return std::string(bytes.substr(offset));
  }
  return decode_lossy(bytes);
}

std::string fold_white_space(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < input.size()) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(input, pos);
    if (is_space(cp)) {
      pending_space = true;
      continue;
    }
    // The space is written only once a visible character follows, so leading and trailing runs
    // vanish: " a \n b " becomes "a b".
    if (pending_space && !out.empty()) out.push_back(' ');
    pending_space = false;
    out.append(input.substr(start, pos - start));
  }
  return out;
}

// Needs pos < text.size() and moves it by at least one byte, so loops built on it end. An invalid
// byte gives U+FFFD with a step of one, while a real U+FFFD takes three bytes.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const std::size_t len = valid_sequence_length(text, pos);
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (len == 0) {
    ++pos;
    return 0xFFFD;
  }
  char32_t cp;
  switch (len) {
    case 1: cp = b0; break;
    case 2: cp = b0 & 0x1F; break;
    case 3: cp = b0 & 0x0F; break;
    default: cp = b0 & 0x07; break;
  }
  // Each continuation byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  pos += len;
  return cp;
}

// Encodes the value as given, so the caller must pass a real code point.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Continuation bytes have the form 10xxxxxx; counting the others counts characters.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string cut_chars(std::string_view text, std::size_t limit) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
      // Stops at the lead byte of the first character over the limit, so none is split: "a中b" with
      // limit 2 gives the first four bytes.
      if (n == limit) return std::string(text.substr(0, pos));
      ++n;
    }
  }
  return std::string(text);
}

// An offset past the end is clamped, and one inside a character counts that character.
std::size_t char_offset(std::string_view text, std::size_t byte_offset) {
  return char_count(text.substr(0, std::min(byte_offset, text.size())));
}

// Lines keep their ends, and a final boundary adds no empty line: "a\r\nb" gives "a\r\n" and "b".
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t len = boundary_length(text, pos);
    if (len == 0) {
      ++pos;
      continue;
    }
    pos += len;
    lines.emplace_back(text.substr(start, pos - start));
    start = pos;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// Breaks at line feeds only. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> lines_with_ends(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Line ends are dropped here, and only LF, CR and CR LF count: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> split_lines_simple(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '\n' || text[pos] == '\r') {
      lines.emplace_back(text.substr(start, pos - start));
      pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
      start = pos;
    } else {
      ++pos;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string_view trim_view_if(std::string_view text, bool (*strip)(char32_t)) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!strip(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    // If decoding stops short of end, stray bytes follow the character. In "a", space, 0x80 the
    // step back lands on the space, which must not be stripped along with the stray byte.
    if (!strip(next_code_point(text, probe)) || probe != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view trim_view(std::string_view text) { return trim_view_if(text, &is_space); }

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

// Working by bytes is enough, as multi-byte characters use only bytes from 0x80 up. Tabs and line
// feeds go too.
std::string remove_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) continue;
    out.push_back(c);
  }
  return out;
}

// Controls go first, since one at the edge would shield the spaces behind it from trim.
std::string remove_controls_and_trim(std::string_view text) { return trim(remove_controls(text)); }

std::string without_terminal_controls(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t pos = 0; pos < value.size();) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(value, pos);
    // U+0080 to U+009F take two bytes in UTF-8, so they are tested as code points.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) continue;
    // A byte that starts no valid sequence: a terminal may still take 0x9B for a CSI.
    if (pos - start == 1 && static_cast<unsigned char>(value[start]) >= 0x80) continue;
    out.append(value.substr(start, pos - start));
  }
  return out;
}

std::optional<long long> parse_integer(std::string_view raw) {
  const std::string value = trim(raw);
  std::size_t pos = 0;
  std::string digits;
  if (pos < value.size() && (value[pos] == '+' || value[pos] == '-')) {
    if (value[pos] == '-') digits.push_back('-');
    ++pos;
  }
  bool last_was_digit = false;
  for (; pos < value.size(); ++pos) {
    const char c = value[pos];
    // An underscore must stand between two digits: "1_000" is 1000, while "_1", "1__0" and "1_"
    // are refused.
    if (c == '_' && last_was_digit && pos + 1 < value.size() && value[pos + 1] >= '0' && value[pos + 1] <= '9') {
      last_was_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits.push_back(c);
    last_was_digit = true;
  }
  // Catches empty input and a lone sign.
  if (!last_was_digit) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long number = std::strtoll(digits.c_str(), &end, 10);
  // strtoll clamps values out of range, so errno is what tells overflow from a real limit value.
  if (errno == ERANGE || end != digits.c_str() + digits.size()) return std::nullopt;
  return number;
}

// Other bytes stay as they are, so multi-byte characters are not damaged.
std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace zorvane::text
