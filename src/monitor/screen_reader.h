// A session log read as the screen a user saw. Full-screen programs draw with cursor positioning
// and few line feeds, and redraw parts of the screen in place; replaying the log's bytes through a
// terminal emulator gives the rows as they stand now, with overwritten text gone.
//
// One `ScreenReader` belongs to one log and is fed only the bytes added since its last feed. It is
// not thread-safe: its owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::monitor {

inline constexpr int kDefaultScreenColumns = 200;
inline constexpr int kDefaultScreenRows = 50;
// Rows kept above the screen: as many as a reader of recent lines takes (the analyzer's 30).
inline constexpr std::size_t kScrollbackRows = 30;
// The most of a log replayed when it is first seen.
inline constexpr std::size_t kFirstSightBytes = 256 * 1024;

struct ScreenSize {
  int rows = kDefaultScreenRows;
  int columns = kDefaultScreenColumns;
};

// The terminal size a session log was recorded at: its "columns" and "lines" metadata lines, else
// the COLUMNS and LINES that util-linux script writes into its header line, else 200 by 50. Sizes
// are kept within bounds so that a log cannot make the emulator large.
//
// With `at`, the size in force at that byte of the log: a log whose header says it holds size
// records (monitor/size_record.h) is read back from `at` for the last record that begins before
// it, at most kSizeLookbackBytes back; the header's size when there is none. A replay that starts
// at `at` starts at this size.
inline constexpr std::size_t kSizeLookbackBytes = 1024 * 1024;
ScreenSize screen_size_of_log(const std::string& filepath, std::uint64_t at = 0);

// Where replay of a first-sight window should begin: after the window's first line feed, or at its
// first escape character, whichever comes first, so that the replay starts at a boundary. A
// window that starts the file is replayed from the end of its framing lines.
std::size_t first_sight_start(std::string_view window, bool window_starts_file);

// Whether a run of line feeds is cut once it has scrolled the screen and the scrollback blank
// (see monitor/emulator_input.h). The lines are the same either way; keeping every line feed is
// only there to show that.
enum class LineFeedRuns { kCut, kKeepAll };

class ScreenReader {
 public:
  explicit ScreenReader(ScreenSize size, LineFeedRuns runs = LineFeedRuns::kCut);
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // Any bytes, in pieces cut anywhere. What the emulator does not take safely is rewritten on the
  // way in, and it is given bounded pieces, so no log can crash it or make one feed costly.
  void feed(std::string_view bytes);
  // The next feed does not follow what was fed so far (a part of the log was passed over): a
  // character cut at the end of the last feed is dropped, and an escape sequence in progress is
  // cancelled.
  void skip_gap();

  // The emulator takes another size from here on, as a terminal does when its window is resized
  // (rows pushed off the top go to the scrollback). A size record fed does the same; sizes are
  // kept within the bounds of screen_size_of_log, and a 0 keeps that side as it is.
  void resize(ScreenSize size);

  // The scrollback rows, then the screen rows down to the last non-blank one; each row's text as
  // shown (a wide character once, trailing blanks trimmed) and ended by a line feed; always valid
  // UTF-8 (a code point the emulator decoded from bytes that are not UTF-8 is left out). Only the last
  // `limit` of them when a limit is given. The text of a screen row is taken from the emulator
  // again only after a feed changed that row.
  std::vector<std::string> lines(std::size_t limit = SIZE_MAX) const;

  // How many of the rows lines() gives are scrollback rows, above the screen.
  std::size_t scrollback_rows() const;

  // The next lines() takes the text of every screen row from the emulator again.
  void reread();

  // Bytes held by the emulator and the scrollback.
  std::size_t memory_bytes() const;
  ScreenSize size() const { return size_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  ScreenSize size_;
  LineFeedRuns runs_;
};

}  // namespace zorvane::monitor
