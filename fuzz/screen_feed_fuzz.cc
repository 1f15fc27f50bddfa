// A stream of feeds into one screen reader: whatever bytes a session log holds, cut into whatever
// pieces the polls happened to read, the reader neither crashes nor hands out text that is not
// UTF-8, and cutting long runs of line feeds never changes what it shows.
//
// Input: two bytes choose the screen size (within the bounds a log can ask for), then each feed is
// one length byte followed by up to that many bytes; a length of 0 stands for a gap in the log, and
// a length of 254 (a byte that UTF-8 text never holds) for a size record of the recorder, its
// columns and rows chosen by the next two bytes: 0, 1, a huge number, the size in force, or the
// byte's value. The rows are read after every feed, as an analysis does after every poll: however
// the size changes, the screen stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "monitor/screen_reader.h"
#include "monitor/size_record.h"

namespace {

int recorded_number(uint8_t choice, int in_force) {
  switch (choice % 8) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 999999;
    case 3: return in_force;
    default: return choice;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zorvane::monitor::LineFeedRuns;
  using zorvane::monitor::ScreenReader;
  using zorvane::monitor::ScreenSize;
  if (size < 2) return 0;
  const ScreenSize screen{5 + data[0] % 96, 20 + data[1] % 281};
  ScreenReader reader(screen);
  ScreenReader every_line_feed(screen, LineFeedRuns::kKeepAll);
  std::size_t at = 2;
  while (at < size) {
    const std::size_t length = data[at++];
    if (length == 0) {
      reader.skip_gap();
      every_line_feed.skip_gap();
      continue;
    }
    std::string record;
    std::string_view bytes;
    if (length == 254 && size - at >= 2) {
      record = zorvane::monitor::size_record({recorded_number(data[at], reader.size().columns),
                                              recorded_number(data[at + 1], reader.size().rows)});
      at += 2;
      bytes = record;
    } else {
      const std::size_t n = length < size - at ? length : size - at;
      bytes = std::string_view(reinterpret_cast<const char*>(data + at), n);
      at += n;
    }
    reader.feed(bytes);
    every_line_feed.feed(bytes);
    const ScreenSize now = reader.size();
    if (now.rows < 5 || now.rows > 100 || now.columns < 20 || now.columns > 300) std::abort();
    if (now.rows != every_line_feed.size().rows || now.columns != every_line_feed.size().columns) std::abort();
    const auto lines = reader.lines();
    if (lines.size() > zorvane::monitor::kScrollbackRows + static_cast<std::size_t>(now.rows)) std::abort();
    for (const auto& line : lines)
      if (line.empty() || line.back() != '\n' || !zorvane::text::is_valid_utf8(line)) std::abort();
    if (lines != every_line_feed.lines()) std::abort();
  }
  return 0;
}
