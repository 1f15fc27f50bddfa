// Regular expressions: PCRE2 with UTF and Unicode properties, JIT where available. No header
// outside this file's source includes PCRE2.
//
// A pattern that does not compile is a value that never matches; nothing here throws. Compiled
// patterns are shared: `Regex::get` compiles each distinct (pattern, flags) once per process and
// hands out the same compiled code afterwards, so hot paths may call it on every use.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

class Regex {
 public:
  enum Flags : unsigned {
    kNone = 0,
    kCaseless = 1u << 0,
  };

  // Whether the subject is known to be valid UTF-8. Text produced by this system's decoders (and
  // everything derived from it by removing or cutting whole characters) is; outside text is not.
  // A trusted subject skips PCRE2's own validation, which otherwise scans the whole subject on
  // every call: passing invalid UTF-8 as trusted is a programming error.
  enum class Subject { kUnchecked, kTrusted };

  struct Match {
    std::size_t begin = 0;  // byte offsets into the subject
    std::size_t end = 0;
    std::vector<std::optional<std::string>> groups;  // group 1.. ; nullopt for a group that did not take part
  };

  Regex() = default;
  // Compiles now (not cached). Prefer `get` for patterns used more than once.
  explicit Regex(std::string_view pattern, unsigned flags = kNone);

  // The process-wide compiled form of (pattern, flags). Thread-safe.
  static const Regex& get(std::string_view pattern, unsigned flags = kNone);

  bool valid() const { return code_ != nullptr; }
  const std::string& pattern() const { return pattern_; }
  // Compilation error text; empty for a valid pattern.
  const std::string& error() const { return error_; }

  // True when the pattern is found anywhere in `subject`. Subjects that are not valid UTF-8 never match.
  bool search(std::string_view subject, Subject kind = Subject::kUnchecked) const;
  // The first match, with its groups.
  std::optional<Match> find(std::string_view subject, Subject kind = Subject::kUnchecked) const;
  // True when the pattern matches the whole subject.
  bool full_match(std::string_view subject, Subject kind = Subject::kUnchecked) const;
  // End offsets (bytes) of all non-overlapping matches, left to right.
  std::vector<std::size_t> match_ends(std::string_view subject, Subject kind = Subject::kUnchecked) const;
  // Greatest end offset (bytes) over all non-overlapping matches; -1 when there is none.
  long long last_match_end(std::string_view subject, Subject kind = Subject::kUnchecked) const;

 private:
  struct Code;
  std::shared_ptr<Code> code_;
  std::string pattern_;
  std::string error_;
};

}  // namespace zorvane
