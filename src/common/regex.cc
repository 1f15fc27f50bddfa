#include "common/regex.h"

#include "common/text.h"

// Must be defined before pcre2.h is included; 8 selects the functions that work on bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace zorvane {

// Owns the compiled pattern and frees it with the last shared pointer to it.
struct Regex::Code {
  pcre2_code* code = nullptr;
  bool jit = false;
  ~Code() { pcre2_code_free(code); }
};

namespace {

// Match data sized for every pattern of the system; pcre2_match reports at most this many groups.
constexpr uint32_t kMaxPairs = 32;

// Compiled code can be shared between threads, but match data is written by every match, so each
// thread has its own, freed when the thread ends. Its 32 pairs hold the whole match and groups 1
// to 31.
pcre2_match_data* thread_match_data() {
  struct Holder {
    pcre2_match_data* data = pcre2_match_data_create(kMaxPairs, nullptr);
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  return holder.data;
}

// Runs one match; returns the pcre2_match result (>0 match, <0 no match or error). JIT code is
// entered directly when the subject needs no validation, skipping the interpreter's checks.
template <typename CodePtr>
int run_match(const CodePtr& code, std::string_view subject, std::size_t start, uint32_t options) {
  const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data());
  // pcre2_jit_match does not support the anchoring options, so anchored matches take the general
  // entry. It never validates UTF either, which is why it is used only when that check is waived,
  // and the flag is then removed.
  if (code->jit && (options & PCRE2_NO_UTF_CHECK) && !(options & (PCRE2_ANCHORED | PCRE2_ENDANCHORED)))
    return pcre2_jit_match(code->code, data, subject.size(), start, options & ~PCRE2_NO_UTF_CHECK,
                           thread_match_data(), nullptr);
  return pcre2_match(code->code, data, subject.size(), start, options, thread_match_data(), nullptr);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Configured patterns write code points as \uHHHH (and \UHHHHHHHH); PCRE2 spells them \x{...}.
// Rewriting keeps every other escape, \x{...} included, exactly as written.
std::string translate_unicode_escapes(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '\\' || i + 1 >= pattern.size()) {
      out.push_back(c);
      continue;
    }
    const char kind = pattern[i + 1];
    const std::size_t digits = kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    bool all_hex = digits > 0 && i + 2 + digits <= pattern.size();
    for (std::size_t k = 0; all_hex && k < digits; ++k) all_hex = is_hex(pattern[i + 2 + k]);
    if (all_hex) {
      out.append("\\x{").append(pattern.substr(i + 2, digits)).push_back('}');
      i += 1 + digits;
    } else {
      // Any other escape pair is copied whole, so an escaped backslash never starts a new escape.
      out.push_back(c);
      out.push_back(kind);
      ++i;
    }
  }
  return out;
}

}  // namespace

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (flags & kCaseless) options |= PCRE2_CASELESS;
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  // Sets the line end explicitly, as PCRE2's default depends on how the library was built.
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  const std::string translated = translate_unicode_escapes(pattern);
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options,
                                   &error_code, &error_offset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error_code, buffer, sizeof buffer);
    error_ = reinterpret_cast<const char*>(buffer);
    error_ += " at offset " + std::to_string(error_offset);
    return;
  }
  code_ = std::make_shared<Code>();
  code_->code = code;
  // Falls back to the interpreter when JIT is unavailable.
  code_->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
}

// Entries are never removed and each Regex sits behind its own pointer, so the returned reference
// stays valid as the map grows. The flags are part of the key. Compiling under the lock means a
// pattern is compiled once even when threads ask together, and a failed one is kept with its
// error.
const Regex& Regex::get(std::string_view pattern, unsigned flags) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, unsigned>, std::unique_ptr<Regex>, std::less<>> cache;
  std::lock_guard lock(mutex);
  auto key = std::make_pair(std::string(pattern), flags);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(std::move(key), std::make_unique<Regex>(pattern, flags)).first;
  return *it->second;
}

// For kTrusted, PCRE2 skips its UTF-8 check and the caller must guarantee valid text. Debug builds
// verify that and abort; with NDEBUG nothing does. For other subjects PCRE2 checks the text
// itself, and invalid text counts as no match.
static uint32_t check_option(Regex::Subject kind, std::string_view subject) {
  if (kind != Regex::Subject::kTrusted) return 0;
#ifndef NDEBUG
  if (!text::is_valid_utf8(subject)) std::abort();
#else
  (void)subject;
#endif
  return PCRE2_NO_UTF_CHECK;
}

bool Regex::search(std::string_view subject, Subject kind) const {
  if (!code_) return false;
  return run_match(code_, subject, 0, check_option(kind, subject)) > 0;
}

std::optional<Regex::Match> Regex::find(std::string_view subject, Subject kind) const {
  if (!code_) return std::nullopt;
  const int rc = run_match(code_, subject, 0, check_option(kind, subject));
  if (rc <= 0) return std::nullopt;
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(thread_match_data());
  Match match;
  match.begin = ovector[0];
  match.end = ovector[1];
  uint32_t group_count = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &group_count);
  for (uint32_t g = 1; g <= group_count; ++g) {
    // The result is one more than the highest group that was set. For (a)|(b) on "a" it is 2, so
    // group 2 lies beyond it; on "b" it is 3 and group 1 is unset. Either way an empty entry is
    // added, so group g is found at groups[g - 1].
    if (g < static_cast<uint32_t>(rc) && ovector[2 * g] != PCRE2_UNSET) {
      match.groups.emplace_back(std::string(subject.substr(ovector[2 * g], ovector[2 * g + 1] - ovector[2 * g])));
    } else {
      match.groups.emplace_back(std::nullopt);
    }
  }
  return match;
}

bool Regex::full_match(std::string_view subject, Subject kind) const {
  if (!code_) return false;
  // Anchoring both ends inside PCRE2 lets it try other alternatives: a|ab matches all of "ab",
  // while comparing the end of an ordinary match would stop at "a".
  return run_match(code_, subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED | check_option(kind, subject)) > 0;
}

std::vector<std::size_t> Regex::match_ends(std::string_view subject, Subject kind) const {
  std::vector<std::size_t> ends;
  if (!code_) return ends;
  // Validate once; the offsets moved to below always sit on character boundaries.
  if (kind != Subject::kTrusted && !text::is_valid_utf8(subject)) return ends;
  const uint32_t trusted = PCRE2_NO_UTF_CHECK;
  std::size_t start = 0;
  uint32_t options = 0;
  // The end of the subject is included, as an empty match can sit there. For x* on "ax" the first
  // match is empty at 0; the retry there fails and start moves to 1, where "x" ends at 2, and a
  // last empty match follows at 2. The result is 0, 2, 2.
  while (start <= subject.size()) {
    // The whole subject is passed with an offset, not a cut-off rest, so lookbehinds and ^ still
    // see the text before start.
    const int rc = run_match(code_, subject, start, options | trusted);
    if (rc <= 0) {
      if (options == 0) break;
      // An empty match was refused here: move on by one character and try again.
      options = 0;
      // Bytes of the form 10xxxxxx continue a character and are stepped over, so a three-byte
      // character at 0 leads to 3. PCRE2 needs this, as its own check is switched off here.
      ++start;
      while (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80) ++start;
      continue;
    }
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(thread_match_data());
    ends.push_back(ovector[1]);
    start = ovector[1];
    // After an empty match, the next try at the same place must be non-empty and start right
    // there. Without this the loop would find the same empty match forever.
    options = (ovector[0] == ovector[1]) ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
  }
  return ends;
}

long long Regex::last_match_end(std::string_view subject, Subject kind) const {
  const auto ends = match_ends(subject, kind);
  // No match gives -1, since 0 is a real answer: an empty match at the start.
  return ends.empty() ? -1 : static_cast<long long>(ends.back());
}

}  // namespace zorvane
