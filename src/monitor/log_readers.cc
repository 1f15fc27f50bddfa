#include "monitor/log_readers.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "common/file_util.h"
#include "common/regex.h"
#include "common/text.h"
#include "monitor/log_dir.h"

namespace zorvane::monitor {
namespace {

constexpr char kEsc = '\x1b';

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Cursor moves that put the cursor in another column or position. Full-screen programs draw the
// blanks between words with these; removing them outright would glue the words together.
bool moves_cursor_across(char final_letter) {
  return final_letter == 'C' || final_letter == 'G' || final_letter == 'H' || final_letter == 'f';
}

// One left-to-right pass that replaces every sequence `match` recognises at an ESC. `match` gets
// the text and the position of an ESC and returns the length of the sequence there (0 for none)
// and what replaces it. Text between escapes is copied in whole runs.
template <typename Matcher>
std::string replace_sequences(std::string_view in, Matcher match) {
  std::string out;
  out.reserve(in.size());
  std::size_t copied = 0;
  std::size_t pos = in.find(kEsc);
  while (pos != std::string_view::npos) {
    std::string_view replacement;
    const std::size_t len = match(in, pos, replacement);
    if (len == 0) {
      pos = in.find(kEsc, pos + 1);
      continue;
    }
    out.append(in.substr(copied, pos - copied));
    out.append(replacement);
    copied = pos + len;
    pos = in.find(kEsc, copied);
  }
  out.append(in.substr(copied));
  return out;
}

// ESC [ [0-9;?]* letter
std::size_t match_csi(std::string_view in, std::size_t i, std::string_view& replacement) {
  if (i + 1 >= in.size() || in[i + 1] != '[') return 0;
  std::size_t j = i + 2;
  while (j < in.size() && (is_digit(in[j]) || in[j] == ';' || in[j] == '?')) ++j;
  if (j >= in.size() || !is_letter(in[j])) return 0;
  replacement = moves_cursor_across(in[j]) ? " " : "";
  return j + 1 - i;
}

// ESC ] [^BEL ESC]* (BEL | ESC \)
std::size_t match_osc(std::string_view in, std::size_t i, std::string_view&) {
  if (i + 1 >= in.size() || in[i + 1] != ']') return 0;
  std::size_t j = i + 2;
  while (j < in.size() && in[j] != '\x07' && in[j] != kEsc) ++j;
  if (j < in.size() && in[j] == '\x07') return j + 1 - i;
  if (j + 1 < in.size() && in[j] == kEsc && in[j + 1] == '\\') return j + 2 - i;
  return 0;
}

// ESC [ [=>] [0-9;]* letter
std::size_t match_marked_csi(std::string_view in, std::size_t i, std::string_view&) {
  if (i + 2 >= in.size() || in[i + 1] != '[' || (in[i + 2] != '=' && in[i + 2] != '>')) return 0;
  std::size_t j = i + 3;
  while (j < in.size() && (is_digit(in[j]) || in[j] == ';')) ++j;
  if (j >= in.size() || !is_letter(in[j])) return 0;
  return j + 1 - i;
}

// ESC ( or ESC ) with one designator [A-Z0-9]
std::size_t match_charset(std::string_view in, std::size_t i, std::string_view&) {
  if (i + 2 >= in.size() || (in[i + 1] != '(' && in[i + 1] != ')')) return 0;
  const char d = in[i + 2];
  return ((d >= 'A' && d <= 'Z') || is_digit(d)) ? 3 : 0;
}

// Runs of colour queries that lost their ESC, such as "]11;?".
std::string strip_bare_queries(std::string_view in) {
  static const Regex& re = Regex::get(R"((?:\]\d{1,3};\?)+)");
  std::string out;
  std::size_t pos = 0;
  while (pos <= in.size()) {
    const auto match = re.find(in.substr(pos));
    if (!match || match->end == match->begin) break;
    out.append(in.substr(pos, match->begin));
    pos += match->end;
  }
  if (pos < in.size()) out.append(in.substr(pos));
  return out;
}

const char* const kCommonNoise[] = {
    R"(^\s*$)",
    R"(^(?:shell integration loaded|loading shell integration)\b)",
    R"(^(?:jediterm|jetbrains).{0,120}$)",
    R"(^(?:\]\d{1,3};\?)+$)",
};

const char* const kBuildNoise[] = {
    R"(^\s*> Task\b.*$)",
    R"(^\s*FAILURE:\s+Build failed with an exception\.?\s*$)",
    R"(^\s*BUILD FAILED\b.*$)",
    R"(^\s*BUILD SUCCESSFUL\b.*$)",
    R"(^\s*Execution failed for task\b.*$)",
    R"(^\s*\* What went wrong:\s*$)",
    R"(^\s*\* Try:\s*$)",
    R"(^\s*\* Exception is:\s*$)",
    R"(^\s*Deprecated Gradle features were used\b.*$)",
    R"(^\s*Run with --(?:stacktrace|info|debug|scan)\b.*$)",
    R"(^\s*\d+\s+actionable tasks?:\b.*$)",
    R"(^\s*\S+\.(?:java|kt|kts|xml|gradle|groovy|cpp|c|cc|h|hpp):\d+(?::\d+)?:\s+(?:error|warning):\s+.+$)",
};

const char* const kTokensCount = R"(^\s*\d[\d,]*\s*tokens?\b.*$)";
const char* const kTokensLabel = R"(^\s*(?:total\s+)?tokens?\s*[:=]\s*\d[\d,]*\b.*$)";

// A line is noise when any one of a table's patterns is found in it, so each table is searched
// as one alternation of its patterns: one pass over the line instead of one per pattern.
Regex alternation(const std::vector<const char*>& patterns) {
  std::string joined;
  for (const char* p : patterns) {
    if (!joined.empty()) joined += '|';
    joined += "(?:";
    joined += p;
    joined += ')';
  }
  return Regex(joined, Regex::kCaseless);
}

const Regex& common_noise() {
  static const Regex re = alternation(std::vector<const char*>(std::begin(kCommonNoise), std::end(kCommonNoise)));
  return re;
}

// The tool's own patterns followed by the build-output patterns; nothing for a tool without a table.
const Regex* noise_for_tool(std::string_view key) {
  static const auto table = [] {
    auto with_build = [](std::vector<const char*> own) {
      own.insert(own.end(), std::begin(kBuildNoise), std::end(kBuildNoise));
      return alternation(own);
    };
    std::vector<std::pair<std::string, Regex>> t;
    t.emplace_back("codex", with_build({R"(^[\s╭╮╰╯│─┌┐└┘┬┴├┤┼═║╔╗╚╝]+$)",
                                        R"(^[│\s]*(?:OpenAI\s+Codex|Codex)\b.*$)",
                                        R"(^[│\s]*(?:Model|Directory|Approval|Sandbox|Profile|Workspace|Version|Session|Agent|Config|Provider)\s*:\s*.*$)",
                                        R"(^[│\s]*You are in\s+/.+$)", R"(^[│\s]*Press .* to .*)", kTokensCount,
                                        kTokensLabel}));
    t.emplace_back("claude", with_build({kTokensCount, kTokensLabel,
                                         R"(^\s*\??\s*for\s*shortcuts.*\d[\d,]*\s*tokens?\b.*$)"}));
    t.emplace_back("gemini", with_build({kTokensCount, kTokensLabel}));
    // Gradle's rich console redraws its progress area under the build's own output every second:
    // "<=========----> 75% EXECUTING [8s]", then one row per worker ("> :run", "> IDLE",
    // "> Task :compileJava", "> Configure project :").
    const std::vector<const char*> gradle_progress = {
        R"(^<[=\-]*>\s*\d+%(?:\s+[A-Z]+)?(?:\s+\[[^\]]*\])?\s*$)",
        R"(^>\s+(?:IDLE|:\S.*|Task\s+:\S.*|Configure project\b.*|Resolve dependencies\b.*|Building\b.*)$)"};
    t.emplace_back("gradle", alternation(gradle_progress));
    t.emplace_back("gradlew", alternation(gradle_progress));
    return t;
  }();
  for (const auto& [name, re] : table)
    if (name == key) return &re;
  return nullptr;
}

// Parses "%Y-%m-%d %H:%M:%S" strictly; seconds since an arbitrary epoch of naive wall-clock time.
std::optional<long long> parse_naive_time(std::string_view text) {
  int fields[6];
  const int max_digits[6] = {4, 2, 2, 2, 2, 2};
  const char separators[5] = {'-', '-', ' ', ':', ':'};
  std::size_t pos = 0;
  for (int f = 0; f < 6; ++f) {
    int value = 0, digits = 0;
    while (pos < text.size() && is_digit(text[pos]) && digits < max_digits[f]) {
      value = value * 10 + (text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || (f == 0 && digits != 4)) return std::nullopt;
    fields[f] = value;
    if (f < 5) {
      if (pos >= text.size() || text[pos] != separators[f]) return std::nullopt;
      ++pos;
    }
  }
  if (pos != text.size()) return std::nullopt;
  const int year = fields[0], month = fields[1], day = fields[2];
  if (year < 1 || month < 1 || month > 12 || day < 1 || fields[3] > 23 || fields[4] > 59 || fields[5] > 59)
    return std::nullopt;
  static const int days_in_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > days_in_month[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  // Days from civil date (proleptic Gregorian), independent of the time zone.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * static_cast<unsigned>(month + (month > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(day) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = static_cast<long long>(era) * 146097 + static_cast<long long>(doe);
  return days * 86400 + fields[3] * 3600 + fields[4] * 60 + fields[5];
}

// The base name split from the right at most three times at "_": the third piece from the left.
std::optional<std::string> pid_field_of_name(const std::string& path) {
  std::string rest = files::base_name(path);
  std::vector<std::string> pieces;
  for (int i = 0; i < 3; ++i) {
    const std::size_t us = rest.rfind('_');
    if (us == std::string::npos) break;
    pieces.insert(pieces.begin(), rest.substr(us + 1));
    rest.resize(us);
  }
  pieces.insert(pieces.begin(), rest);
  if (pieces.size() < 3) return std::nullopt;
  return pieces[2];
}

// A decimal integer in canonical form (sign, no leading zeros), read the way a lenient integer
// parser reads it: optional sign, digits with single underscores between them, white space around.
std::optional<std::string> canonical_decimal(std::string_view raw) {
  const std::string text = text::trim(raw);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  std::string digits;
  bool last_was_digit = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '_' && last_was_digit && pos + 1 < text.size() && is_digit(text[pos + 1])) {
      last_was_digit = false;
      continue;
    }
    if (!is_digit(c)) return std::nullopt;
    if (!(digits.empty() && c == '0')) digits.push_back(c);
    last_was_digit = true;
  }
  if (!last_was_digit) return std::nullopt;
  if (digits.empty()) return std::string("0");
  return negative ? "-" + digits : digits;
}

// The integer of a canonical decimal text; nothing when it does not fit.
std::optional<long long> to_integer(const std::string& canonical) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(canonical.c_str(), &end, 10);
  if (errno == ERANGE || end != canonical.c_str() + canonical.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string> tail_lines(const files::Tail& tail, std::size_t num_bytes) {
  if (tail.bytes.empty()) return {};
  const std::string decoded = text::decode_skipping_cut_start(tail.bytes);
  auto lines = text::split_lines(decoded);
  if (tail.size > num_bytes && !lines.empty()) lines.erase(lines.begin());
  return lines;
}

std::vector<std::string> tail_read(const std::string& filepath, std::size_t num_bytes) {
  const auto tail = files::read_tail(filepath, num_bytes);
  return tail ? tail_lines(*tail, num_bytes) : std::vector<std::string>{};
}

StartInfo parse_start_info(const std::string& filepath) {
  return parse_start_info(filepath, files::read_head(filepath, kStartLineReadBytes));
}

StartInfo parse_start_info(const std::string& filepath, const std::optional<std::string>& first_bytes) {
  StartInfo info;
  // The first line only. A start line is short: read a little, and more only when no line end
  // was found in it.
  std::optional<std::string> head = first_bytes;
  if (head && head->size() >= kStartLineReadBytes && head->find_first_of("\r\n") == std::string::npos)
    head = files::read_head(filepath, 64 * 1024);
  if (head) {
    const std::string decoded = text::decode_lossy(head->substr(0, head->find_first_of("\r\n")));
    const std::size_t end = decoded.find_first_of("\r\n");
    const std::string first = decoded.substr(0, end);
    static const Regex& with_time = Regex::get(R"(MONITOR_START:\s*(\S+)\s*\|\s*(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}))");
    static const Regex& without_time = Regex::get(R"(MONITOR_START:\s*(\S+))");
    if (auto m = with_time.find(first, Regex::Subject::kTrusted)) {
      info.tool_name = *m->groups[0];
      info.start_time = *m->groups[1];
    } else if (auto m2 = without_time.find(first, Regex::Subject::kTrusted)) {
      info.tool_name = *m2->groups[0];
    }
  }
  if (info.tool_name == "unknown") {
    const std::string name = files::base_name(filepath);
    const std::string first = name.substr(0, name.find('_'));
    if (!first.empty()) info.tool_name = first;
  }
  return info;
}

namespace {
constexpr std::size_t kSessionMetaFirstRead = 8192;
}  // namespace

SessionMetaMap parse_session_meta(const std::string& filepath, std::size_t max_lines) {
  SessionMetaMap meta;
  for (auto key : SESSION_META_KEYS) meta.emplace_back(std::string(key), "");
  // Only the wrapper's header block is believed: the start line on line 1, then the metadata lines
  // that follow it without a gap. Everything after the block is the session's own output, which
  // can print lines of the same form to pass itself off as another terminal or editor; a key
  // written twice keeps its first value for the same reason. The wrapper ends each of its lines
  // with a bare line feed, while a terminal's output reaches the transcript with CR LF: a line
  // holding a carriage return is output, which matters where the recorder writes no line of its
  // own between the header and the transcript. A bounded read keeps a log made of one huge line
  // cheap.
  // The block is a few kilobytes: those are read first, and more only when they hold neither the
  // end of the block nor the end of the file.
  std::optional<std::string> head = files::read_head(filepath, kSessionMetaFirstRead);
  const auto block_end = [&](const std::string& bytes) -> std::optional<std::size_t> {
    std::size_t at = 0;
    for (std::size_t i = 0; i < max_lines; ++i, ++at) {
      at = bytes.find_first_of("\r\n", at);
      if (at == std::string::npos) return std::nullopt;
      if (bytes[at] == '\r') return at;
    }
    return at;
  };
  if (head && head->size() == kSessionMetaFirstRead && !block_end(*head)) head = files::read_head(filepath, 64 * 1024);
  if (head) {
    // Only the block is decoded, not the output after it.
    const std::string decoded = text::decode_lossy(std::string_view(*head).substr(0, block_end(*head).value_or(head->size())));
    static const Regex& re = Regex::get(R"(^--- MONITOR_META ([a-zA-Z0-9_]+):\s*(.*?)\s*---\s*$)");
    std::vector<bool> seen(meta.size(), false);
    bool escaped = false;
    std::size_t from = 0;
    for (std::size_t i = 0; i < max_lines; ++i) {
      const std::size_t end = decoded.find('\n', from);
      if (end == std::string::npos) break;
      const std::string_view line = std::string_view(decoded).substr(from, end - from);
      from = end + 1;
      if (line.find('\r') != std::string_view::npos) break;
      if (i == 0) {
        if (!line.starts_with(SYSTEM_LINE_PREFIXES[0])) break;
        continue;
      }
      const auto m = re.find(line);
      if (!m) break;
      const std::string& key = *m->groups[0];
      if (key == kEscapedValuesKey) escaped = text::trim(*m->groups[1]) == "1";
      for (std::size_t k = 0; k < meta.size(); ++k) {
        if (meta[k].first != key || seen[k]) continue;
        meta[k].second = text::trim(*m->groups[1]);
        seen[k] = true;
      }
    }
    // Escaped blanks and controls at either end were part of the value: they are kept.
    if (escaped)
      for (auto& entry : meta) entry.second = unescape_meta_value(entry.second);
  }
  for (auto& [k, v] : meta) {
    if (k == "tty") {
      std::string tty = text::trim(v);
      if (tty.empty() || tty == "not a tty" || tty == "?") {
        v.clear();
      } else {
        v = tty.starts_with("/dev/") ? tty : "/dev/" + tty;
      }
    } else if (k == "shell_pid" && v.empty()) {
      if (const auto field = pid_field_of_name(filepath))
        if (auto pid = canonical_decimal(*field)) v = std::move(*pid);
    }
  }
  return meta;
}

std::string unescape_meta_value(std::string_view escaped) {
  if (escaped.find('\\') == std::string_view::npos) return std::string(escaped);
  const auto hex_digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c != '\\' || i + 1 == escaped.size()) {
      out.push_back(c);
    } else if (escaped[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else if (escaped[i + 1] == 'x' && i + 3 < escaped.size() && hex_digit(escaped[i + 2]) >= 0 &&
               hex_digit(escaped[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(escaped[i + 2]) * 16 + hex_digit(escaped[i + 3])));
      i += 3;
    } else {
      out.push_back(c);
    }
  }
  return text::is_valid_utf8(out) ? out : text::decode_lossy(out);
}

const std::string& meta_value(const SessionMetaMap& meta, std::string_view key) {
  static const std::string empty;
  for (const auto& [k, v] : meta)
    if (k == key) return v;
  return empty;
}

std::string HeaderBlockFilter::pass(std::string_view piece) {
  if (done_) return std::string(piece);
  // What is held is one line without its line feed: only the new bytes can end it.
  std::size_t search_from = held_.size();
  held_.append(piece);
  static constexpr std::array<std::string_view, 3> kFraming = {SYSTEM_LINE_PREFIXES[0], SYSTEM_LINE_PREFIXES[1],
                                                               SYSTEM_LINE_PREFIXES[3]};
  std::size_t pos = 0;
  while (pos < held_.size()) {
    const std::string_view rest = std::string_view(held_).substr(pos);
    bool framing = false, maybe = false;
    for (std::string_view prefix : kFraming) {
      framing = framing || rest.starts_with(prefix);
      maybe = maybe || (rest.size() < prefix.size() && prefix.starts_with(rest));
    }
    if (!framing && !maybe) break;
    const std::size_t end = held_.find('\n', std::max(pos, search_from));
    const std::size_t line = (end == std::string::npos ? held_.size() : end + 1) - pos;
    if (taken_ + line > kMaxBytes) break;
    if (end == std::string::npos) {
      held_.erase(0, pos);
      return {};
    }
    taken_ += line;
    pos += line;
  }
  if (pos == held_.size()) {
    held_.clear();
    return {};
  }
  done_ = true;
  std::string output = held_.substr(pos);
  held_.clear();
  held_.shrink_to_fit();
  return output;
}

void HeaderBlockFilter::finish() {
  done_ = true;
  held_.clear();
  held_.shrink_to_fit();
}

EndInfo parse_end_info(const std::vector<std::string>& lines) {
  static const Regex& code_re = Regex::get(R"(MONITOR_END:\s*(\d+))");
  static const Regex& time_re = Regex::get(R"(\|\s*(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}))");
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string line = text::trim(*it);
    if (line.find("MONITOR_END") == std::string::npos) continue;
    EndInfo info;
    info.is_done = true;
    if (const auto m = code_re.find(line)) {
      if (const auto code = canonical_decimal(*m->groups[0])) info.exit_code = to_integer(*code).value_or(-1);
    }
    if (const auto m = time_re.find(line)) info.end_time = *m->groups[0];
    return info;
  }
  return {};
}

std::string calculate_duration(std::string_view start_time, std::string_view end_time) {
  if (start_time.empty() || end_time.empty()) return "";
  const auto start = parse_naive_time(start_time);
  const auto end = parse_naive_time(end_time);
  if (!start || !end) return "";
  const long long total = *end - *start;
  if (total < 0) return "";
  const long long hours = total / 3600, minutes = (total / 60) % 60, seconds = total % 60;
  if (hours > 0) return std::to_string(hours) + "h" + std::to_string(minutes) + "m" + std::to_string(seconds) + "s";
  if (minutes > 0) return std::to_string(minutes) + "m" + std::to_string(seconds) + "s";
  return std::to_string(seconds) + "s";
}

std::string strip_ansi_text(std::string_view text) {
  std::string out;
  if (text.find(kEsc) != std::string_view::npos) {
    out = replace_sequences(text, match_csi);
    out = replace_sequences(out, match_osc);
    out = replace_sequences(out, match_marked_csi);
    out = replace_sequences(out, match_charset);
  } else {
    out = std::string(text);
  }
  if (out.find(']') != std::string::npos) out = strip_bare_queries(out);
  return out;
}

bool is_system_output_line(std::string_view line) {
  const std::string stripped = strip_ansi_text(line);
  const std::string_view cleaned = text::trim_view(stripped);
  if (cleaned.empty()) return false;
  for (auto prefix : SYSTEM_LINE_PREFIXES)
    if (cleaned.starts_with(prefix)) return true;
  return false;
}

bool is_display_noise_line(std::string_view line, std::string_view tool_name) {
  std::string stripped = strip_ansi_text(line);
  // Validate once here so that the many patterns below need not each scan the line again.
  if (!text::is_valid_utf8(stripped)) stripped = text::decode_lossy(stripped);
  const std::string_view cleaned = text::trim_view(stripped);
  if (cleaned.empty()) return true;
  for (auto prefix : SYSTEM_LINE_PREFIXES)
    if (cleaned.starts_with(prefix)) return true;
  if (common_noise().search(cleaned, Regex::Subject::kTrusted)) return true;
  const std::string key = text::to_lower_ascii(text::trim(tool_name));
  const Regex* tool_noise = noise_for_tool(key);
  return tool_noise != nullptr && tool_noise->search(cleaned, Regex::Subject::kTrusted);
}

std::optional<long long> _extract_pid_from_log_file(const std::string& log_file) {
  const auto field = pid_field_of_name(log_file);
  if (!field) return std::nullopt;
  const auto canonical = canonical_decimal(*field);
  if (!canonical) return std::nullopt;
  return to_integer(*canonical);
}

bool _append_monitor_end_if_missing(const std::string& log_file, long long exit_code, const std::string& end_time_str) {
  if (log_file.empty()) return false;
  const auto slash = log_file.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : log_file.substr(0, slash);
  if (log_dir_refusal(folder)) return false;
  const auto stat = files::stat_file(log_file);
  if (!stat || !stat->is_regular) return false;
  const auto tail = files::read_tail(log_file, 512);
  if (!tail) return false;
  if (text::decode_lossy(tail->bytes).find("MONITOR_END:") != std::string::npos) return false;
  return files::write_own_file(log_file, "--- MONITOR_END: " + std::to_string(exit_code) + " | " + end_time_str + " ---\n",
                               files::OwnFileWrite::kAppend);
}

}  // namespace zorvane::monitor
