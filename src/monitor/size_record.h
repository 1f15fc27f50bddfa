// The record of a terminal size in a session transcript. The recorder (`zorvane record`) writes
// one into the transcript at the byte where the size of the user's terminal changed, so that a
// replay of the transcript draws every part of it on a screen of the size it was drawn for:
//
//   ESC ] 7502 ; size=<columns>x<rows> BEL        e.g. "\x1b]7502;size=200x50\x07"
//
// It is a private OSC (operating system command) string: terminals, tmux and `cat` ignore an OSC
// number they do not know, and 7502 is no number a terminal or a client uses (Codex announces its
// state with 7501). The recorder also repeats the size in force after every kSizeRepeatBytes of
// output, so that a reader starting anywhere in a long transcript finds the size it starts at
// close before it; a log whose header holds "--- MONITOR_META size_records: 1 ---" promises both.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::monitor {

inline constexpr std::string_view kSizeRecordNumber = "7502";
// What a record's OSC text begins with (after "ESC ]").
inline constexpr std::string_view kSizeRecordBody = "7502;size=";
// The header line's key that says the transcript holds size records.
inline constexpr std::string_view kSizeRecordsKey = "size_records";
// Output between two records of the size in force, at most (a record waits for the end of an
// escape sequence in progress, so a little more at times).
inline constexpr std::size_t kSizeRepeatBytes = 64 * 1024;
// The longest record: two numbers of up to 6 digits.
inline constexpr std::size_t kMaxSizeRecordBytes = 2 + kSizeRecordBody.size() + 6 + 1 + 6 + 1;

// A size as recorded: not yet checked against any bounds (0 and huge numbers included; a number of
// more than six digits reads as 999999).
struct RecordedSize {
  int columns = 0;
  int rows = 0;
  bool operator==(const RecordedSize&) const = default;
};

// The record of `size`, ended by BEL.
std::string size_record(RecordedSize size);

// The size in an OSC text (the bytes between "ESC ]" and its BEL or ST), when it is a size record:
// "7502;size=" then decimal columns, "x", decimal rows, nothing more.
std::optional<RecordedSize> parse_size_record_body(std::string_view osc_text);

// The last complete record that begins in `bytes` before `before` (a record may end after it),
// with where it begins.
struct FoundSizeRecord {
  RecordedSize size;
  std::size_t offset = 0;
};
std::optional<FoundSizeRecord> last_size_record(std::string_view bytes, std::size_t before = std::string_view::npos);

}  // namespace zorvane::monitor
