// A stream of feeds into one screen reader: whatever bytes a session log holds, cut into whatever
// pieces the polls happened to read, the reader neither crashes nor hands out text that is not
// UTF-8, and cutting long runs of line feeds never changes what it shows.
//
// Input: two bytes choose the screen size (within the bounds a log can ask for), then each feed is
// one length byte followed by up to that many bytes; a length of 0 stands for a gap in the log.
// The rows are read after every feed, as an analysis does after every poll.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text.h"
#include "monitor/screen_reader.h"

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
    const std::size_t n = length < size - at ? length : size - at;
    const std::string_view bytes(reinterpret_cast<const char*>(data + at), n);
    at += n;
    reader.feed(bytes);
    every_line_feed.feed(bytes);
    const auto lines = reader.lines();
    for (const auto& line : lines)
      if (line.empty() || line.back() != '\n' || !zorvane::text::is_valid_utf8(line)) std::abort();
    if (lines != every_line_feed.lines()) std::abort();
  }
  return 0;
}
