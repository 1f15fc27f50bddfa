#include "monitor/screen_reader.h"

#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "common/file_util.h"
#include "common/regex.h"
#include "common/text.h"
#include "monitor/emulator_input.h"
#include "monitor/log_readers.h"
#include "monitor/size_record.h"

namespace zorvane::monitor {
namespace {

constexpr int kMinColumns = 20, kMaxColumns = 300;
constexpr int kMinRows = 5, kMaxRows = 100;
// The most bytes written to the emulator at once. It decodes each write's text into an array on
// the stack as large as the write, so one large write overflows a thread's stack.
constexpr std::size_t kMaxWriteBytes = 4096;

bool is_valid_code_point(uint32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// How a scrollback row's text falls into cells, one byte per cell up to its last non-blank one:
// the bytes of the cell's text, with kWideCell set for a character two cells wide. It is what it
// takes to put the row back on the screen.
constexpr unsigned char kWideCell = 0x80;

// The text of one row of cells: each character once (a wide one fills two cells), empty cells as
// blanks, trailing blanks trimmed. The emulator decodes bytes that are not UTF-8 (F4 90 80 80, lead
// bytes F5 to FD) into code points beyond Unicode; those are left out, and a cell left with none
// shows as a blank. With `layout`, the cells of the text (see kWideCell) are put there.
template <typename CellAt>
std::string row_text_of_cells(int cols, CellAt cell_at, std::string* layout = nullptr) {
  std::string out;
  for (int col = 0; col < cols;) {
    const VTermScreenCell cell = cell_at(col);
    const std::size_t before = out.size();
    if (cell.chars[0] != static_cast<uint32_t>(-1)) {
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
        if (is_valid_code_point(cell.chars[i])) text::append_utf8(out, static_cast<char32_t>(cell.chars[i]));
    }
    if (out.size() == before) out.push_back(' ');
    const int width = cell.width > 1 ? cell.width : 1;
    if (layout) layout->push_back(static_cast<char>((out.size() - before) | (width > 1 ? kWideCell : 0)));
    col += width;
  }
  const std::size_t end = out.find_last_not_of(' ');
  out.resize(end == std::string::npos ? 0 : end + 1);
  if (layout) {
    // The trimmed blanks were cells of one byte each.
    std::size_t bytes = 0, cells = 0;
    while (cells < layout->size() && bytes < out.size()) bytes += static_cast<unsigned char>((*layout)[cells++]) & ~kWideCell;
    layout->resize(cells);
  }
  return out;
}

int clamp_or(int value, int low, int high, int fallback) {
  if (value <= 0) return fallback;
  return std::clamp(value, low, high);
}

int to_int(const std::string& digits) {
  if (digits.empty() || digits.size() > 6) return 0;
  return std::atoi(digits.c_str());
}

// Counts what the emulator allocates, for the memory figure of a log.
struct CountingAllocator {
  std::size_t live = 0;
  static void* allocate(size_t size, void* data) {
    auto* self = static_cast<CountingAllocator*>(data);
    auto* block = static_cast<std::size_t*>(std::calloc(1, size + sizeof(std::max_align_t)));
    if (block == nullptr) return nullptr;
    *block = size;
    self->live += size;
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
  }
  static void release(void* ptr, void* data) {
    if (ptr == nullptr) return;
    auto* self = static_cast<CountingAllocator*>(data);
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(ptr) - sizeof(std::max_align_t));
    self->live -= *block;
    std::free(block);
  }
};

}  // namespace

struct ScreenReader::Impl {
  Impl(std::size_t line_feed_run_limit, std::size_t repeat_limit) : input(line_feed_run_limit, repeat_limit) {}

  CountingAllocator allocator;
  VTermAllocatorFunctions functions{&CountingAllocator::allocate, &CountingAllocator::release};
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermScreenCallbacks callbacks{};
  EmulatorInput input;
  // Rows scrolled off the top, oldest first: their text, and their cells (see kWideCell).
  struct ScrollbackRow {
    std::string text;
    std::string cells;
  };
  std::deque<ScrollbackRow> scrollback;
  std::size_t scrollback_bytes = 0;
  bool altscreen_enabled = false;
  std::string previous_end;  // the last bytes of the previous feed
  // The start of a character cut off at the end of the previous feed. The emulator does not carry
  // a partial character from one write to the next, so it waits for the rest.
  std::string pending;
  int rows = 0, cols = 0;
  // The text of each screen row as last taken from the emulator (trimmed, no line end), and which
  // rows a feed has changed since.
  mutable std::vector<std::string> row_text;
  mutable std::vector<std::uint8_t> dirty;
  mutable bool any_dirty = true;
  mutable std::vector<char> buffer;  // room for one row of text

  void set_dimensions(ScreenSize size);

  void mark_dirty(int start_row, int end_row) {
    start_row = std::max(start_row, 0);
    end_row = std::min(end_row, rows);
    for (int r = start_row; r < end_row; ++r) dirty[static_cast<std::size_t>(r)] = 1;
    if (start_row < end_row) any_dirty = true;
  }

  // Takes the text of the changed rows from the emulator again.
  void refresh_rows() const {
    if (!any_dirty) return;
    for (int row = 0; row < rows; ++row) {
      if (!dirty[static_cast<std::size_t>(row)]) continue;
      // vterm_screen_get_text gives a row's characters once each (wide ones included) and blanks
      // for empty cells before later text; trailing blanks are trimmed here.
      const VTermRect rect{row, row + 1, 0, cols};
      const std::size_t n = vterm_screen_get_text(screen, buffer.data(), buffer.size(), rect);
      std::string_view text(buffer.data(), std::min(n, buffer.size()));
      std::string& out = row_text[static_cast<std::size_t>(row)];
      if (n <= buffer.size() && text::is_valid_utf8(text)) {
        const std::size_t end = text.find_last_not_of(' ');
        out.assign(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
      } else {
        // The emulator writes code points beyond Unicode as 5- and 6-byte sequences; the row is
        // read again cell by cell, leaving them out.
        out = row_text_of_cells(cols, [&](int col) {
          VTermScreenCell cell{};
          vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
          return cell;
        });
      }
      dirty[static_cast<std::size_t>(row)] = 0;
    }
    any_dirty = false;
  }

  static int damage(VTermRect rect, void* user) {
    static_cast<Impl*>(user)->mark_dirty(rect.start_row, rect.end_row);
    return 1;
  }

  // A scroll moves whole rows: their text moves along (and with it whether it is stale), so only
  // the rows it uncovers are taken from the emulator again, not every row that moved. A move of
  // part of a row (characters inserted or deleted) changes those rows.
  static int move_rect(VTermRect dest, VTermRect src, void* user) {
    auto* self = static_cast<Impl*>(user);
    const bool whole_rows = dest.start_col == 0 && dest.end_col == self->cols && src.start_col == 0 &&
                            src.end_col == self->cols && dest.end_row - dest.start_row == src.end_row - src.start_row &&
                            std::min(dest.start_row, src.start_row) >= 0 && std::max(dest.end_row, src.end_row) <= self->rows;
    if (!whole_rows) {
      self->mark_dirty(dest.start_row, dest.end_row);
      return 1;
    }
    const int downward = src.start_row - dest.start_row;  // row r takes the row r + downward
    auto take = [&](int row) {
      const auto to = static_cast<std::size_t>(row), from = static_cast<std::size_t>(row + downward);
      std::swap(self->row_text[to], self->row_text[from]);
      self->dirty[to] = self->dirty[from];
    };
    if (downward > 0) {
      for (int row = dest.start_row; row < dest.end_row; ++row) take(row);
    } else {
      for (int row = dest.end_row - 1; row >= dest.start_row; --row) take(row);
    }
    // The rows left behind are blanked by the emulator; they are marked here as well.
    for (int row = src.start_row; row < src.end_row; ++row)
      if (row < dest.start_row || row >= dest.end_row) self->mark_dirty(row, row + 1);
    return 1;
  }

  // Switching between the primary and the alternate screen shows other rows everywhere.
  static int settermprop(VTermProp prop, VTermValue*, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) self->mark_dirty(0, self->rows);
    return 1;
  }

  static int push_line(int cols, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<Impl*>(user);
    ScrollbackRow row;
    row.text = row_text_of_cells(cols, [&](int col) { return cells[col]; }, &row.cells);
    self->scrollback_bytes += row.text.capacity() + row.cells.capacity();
    self->scrollback.push_back(std::move(row));
    while (self->scrollback.size() > kScrollbackRows) {
      self->scrollback_bytes -= self->scrollback.front().text.capacity() + self->scrollback.front().cells.capacity();
      self->scrollback.pop_front();
    }
    return 1;
  }

  // A screen that grows taller takes its newest scrollback rows back on top, as a terminal does:
  // what the program drew stays where it was relative to the bottom rows and the cursor.
  static int pop_line(int cols, VTermScreenCell* cells, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->scrollback.empty()) return 0;
    const ScrollbackRow row = std::move(self->scrollback.back());
    self->scrollback.pop_back();
    self->scrollback_bytes -= row.text.capacity() + row.cells.capacity();
    for (int col = 0; col < cols; ++col) {
      cells[col] = VTermScreenCell{};
      cells[col].width = 1;
    }
    std::size_t at = 0;
    int col = 0;
    for (const char layout : row.cells) {
      const auto byte = static_cast<unsigned char>(layout);
      const int width = byte & kWideCell ? 2 : 1;
      const std::string_view text = std::string_view(row.text).substr(at, byte & ~kWideCell);
      at += text.size();
      if (col + width > cols) break;
      VTermScreenCell& cell = cells[col];
      cell.width = static_cast<char>(width);
      int n = 0;
      for (std::size_t pos = 0; pos < text.size() && n < VTERM_MAX_CHARS_PER_CELL - 1;)
        cell.chars[n++] = static_cast<uint32_t>(text::next_code_point(text, pos));
      if (width > 1) cells[col + 1].chars[0] = static_cast<uint32_t>(-1);
      col += width;
    }
    return 1;
  }

  // Answers to the program's queries (cursor position and the like) go nowhere: nobody reads them.
  static void discard_output(const char*, size_t, void*) {}
};

namespace {

// Enough line feeds to bring the cursor to the bottom from anywhere, scroll every row out of view
// and fill the scrollback with blank rows.
std::size_t line_feed_run_limit(ScreenSize size, LineFeedRuns runs) {
  return runs == LineFeedRuns::kCut ? 2 * static_cast<std::size_t>(std::max(size.rows, 1)) + kScrollbackRows : 0;
}

// Characters enough to fill every row of the screen and of the scrollback.
std::size_t repeat_limit(ScreenSize size) {
  return static_cast<std::size_t>(std::max(size.columns, 1)) * (static_cast<std::size_t>(std::max(size.rows, 1)) + kScrollbackRows);
}

}  // namespace

void ScreenReader::Impl::set_dimensions(ScreenSize size) {
  rows = size.rows;
  cols = size.columns;
  row_text.assign(static_cast<std::size_t>(size.rows), std::string());
  dirty.assign(static_cast<std::size_t>(size.rows), 1);
  any_dirty = true;
  buffer.resize(static_cast<std::size_t>(size.columns) * 4 * VTERM_MAX_CHARS_PER_CELL + 1);
}

ScreenReader::ScreenReader(ScreenSize size, LineFeedRuns runs)
    : impl_(std::make_unique<Impl>(line_feed_run_limit(size, runs), repeat_limit(size))), size_(size), runs_(runs) {
  impl_->set_dimensions(size);
  impl_->vt = vterm_new_with_allocator(size.rows, size.columns, &impl_->functions, &impl_->allocator);
  vterm_set_utf8(impl_->vt, 1);
  vterm_output_set_callback(impl_->vt, &Impl::discard_output, nullptr);
  impl_->screen = vterm_obtain_screen(impl_->vt);
  impl_->callbacks.sb_pushline = &Impl::push_line;
  impl_->callbacks.sb_popline = &Impl::pop_line;
  impl_->callbacks.damage = &Impl::damage;
  impl_->callbacks.moverect = &Impl::move_rect;
  impl_->callbacks.settermprop = &Impl::settermprop;
  vterm_screen_set_callbacks(impl_->screen, &impl_->callbacks, impl_.get());
  // Changes within a row are reported once per row rather than once per cell.
  vterm_screen_set_damage_merge(impl_->screen, VTERM_DAMAGE_ROW);
  vterm_screen_reset(impl_->screen, 1);
}

ScreenReader::~ScreenReader() {
  if (impl_ && impl_->vt) vterm_free(impl_->vt);
}

namespace {

// Writes in pieces of at most kMaxWriteBytes, each ending at a character boundary where one is
// near: the emulator does not carry a partial character from one write to the next.
void write_in_pieces(VTerm* vt, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t n = std::min(bytes.size(), kMaxWriteBytes);
    for (std::size_t back = 0; n < bytes.size() && back < 3 && n > 1; ++back) {
      if ((static_cast<unsigned char>(bytes[n]) & 0xC0) != 0x80) break;
      --n;
    }
    vterm_input_write(vt, bytes.data(), n);
    bytes.remove_prefix(n);
  }
}

// How many bytes at the end of `bytes` begin a UTF-8 character that is not complete yet.
std::size_t incomplete_utf8_tail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[n - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

}  // namespace

void ScreenReader::feed(std::string_view input) {
  std::string joined;
  std::string_view bytes = input;
  if (!impl_->pending.empty()) {
    joined = impl_->pending + std::string(input);
    impl_->pending.clear();
    bytes = joined;
  }
  const std::size_t held = incomplete_utf8_tail(bytes);
  impl_->pending.assign(bytes.substr(bytes.size() - held));
  bytes.remove_suffix(held);
  if (bytes.empty()) return;
  // The alternate screen costs a second buffer as large as the screen; it is made only once the
  // program asks for it (most line-oriented sessions never do). The request may straddle two
  // feeds, so the end of the previous feed is searched with this one.
  if (!impl_->altscreen_enabled) {
    const std::string probe = impl_->previous_end + std::string(bytes.substr(0, 16));
    const bool asked = bytes.find("\x1b[?1049h") != std::string_view::npos ||
                       bytes.find("\x1b[?1047h") != std::string_view::npos ||
                       bytes.find("\x1b[?47h") != std::string_view::npos ||
                       probe.find("\x1b[?1049h") != std::string::npos || probe.find("\x1b[?1047h") != std::string::npos ||
                       probe.find("\x1b[?47h") != std::string::npos;
    if (asked) {
      vterm_screen_enable_altscreen(impl_->screen, 1);
      impl_->altscreen_enabled = true;
    } else {
      impl_->previous_end = std::string(bytes.substr(bytes.size() > 8 ? bytes.size() - 8 : 0));
    }
  }
  std::string safe;
  // A size record resizes the emulator where it stands: what comes before it is written first.
  for (;;) {
    bytes.remove_prefix(impl_->input.filter(bytes, safe));
    const auto recorded = impl_->input.take_size();
    if (!recorded) break;
    impl_->input.flush(safe);
    write_in_pieces(impl_->vt, safe);
    safe.clear();
    resize(ScreenSize{recorded->rows, recorded->columns});
  }
  impl_->input.flush(safe);
  write_in_pieces(impl_->vt, safe);
  vterm_screen_flush_damage(impl_->screen);
}

void ScreenReader::resize(ScreenSize size) {
  const ScreenSize bounded{clamp_or(size.rows, kMinRows, kMaxRows, size_.rows),
                           clamp_or(size.columns, kMinColumns, kMaxColumns, size_.columns)};
  if (bounded.rows == size_.rows && bounded.columns == size_.columns) return;
  vterm_screen_flush_damage(impl_->screen);
  // The rows' text is taken from the emulator again after the resize, every row of it; the
  // callbacks that the resize makes see the new dimensions and only mark rows.
  impl_->set_dimensions(bounded);
  vterm_set_size(impl_->vt, bounded.rows, bounded.columns);
  // libvterm 0.1.4 leaves the cursor of the old size behind: after a shrink that pushes rows off
  // the top, moved up past the first row, where later writes take it past the screen's memory. A
  // terminal keeps it on the screen, and resets the scrolling region to the whole screen on a
  // resize. So is it done here: the region is reset (which homes the cursor) and the cursor goes
  // back where it was, within the screen. The saved cursor is left as it is (it may be the one
  // that leaving the alternate screen restores); the input filter keeps it on the screen when it
  // is restored.
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &cursor);
  const std::string mend = "\x1b[r\x1b[" + std::to_string(std::clamp(cursor.row, 0, bounded.rows - 1) + 1) + ";" +
                           std::to_string(std::clamp(cursor.col, 0, bounded.columns - 1) + 1) + "H";
  vterm_input_write(impl_->vt, mend.data(), mend.size());
  vterm_screen_flush_damage(impl_->screen);
  impl_->mark_dirty(0, impl_->rows);
  impl_->input.set_line_feed_run_limit(line_feed_run_limit(bounded, runs_));
  impl_->input.set_repeat_limit(repeat_limit(bounded));
  size_ = bounded;
}

void ScreenReader::skip_gap() {
  impl_->pending.clear();
  impl_->input.break_run();
  // CAN ends an escape sequence left open by the bytes before the gap.
  std::string cancel;
  impl_->input.filter("\x18", cancel);
  write_in_pieces(impl_->vt, cancel);
}

std::vector<std::string> ScreenReader::lines(std::size_t limit) const {
  impl_->refresh_rows();
  std::size_t screen_rows = 0;  // down to the last non-blank row
  for (std::size_t row = impl_->row_text.size(); row > 0; --row) {
    if (!impl_->row_text[row - 1].empty()) {
      screen_rows = row;
      break;
    }
  }
  const std::size_t total = impl_->scrollback.size() + screen_rows;
  const std::size_t first = total > limit ? total - limit : 0;
  std::vector<std::string> out;
  out.reserve(total - first);
  auto add = [&](const std::string& text) {
    std::string line;
    line.reserve(text.size() + 1);
    line += text;
    line.push_back('\n');
    out.push_back(std::move(line));
  };
  for (std::size_t i = first; i < impl_->scrollback.size(); ++i) add(impl_->scrollback[i].text);
  for (std::size_t row = first > impl_->scrollback.size() ? first - impl_->scrollback.size() : 0; row < screen_rows; ++row)
    add(impl_->row_text[row]);
  return out;
}

std::size_t ScreenReader::scrollback_rows() const { return impl_->scrollback.size(); }

void ScreenReader::reread() {
  impl_->mark_dirty(0, impl_->rows);
}

std::size_t ScreenReader::memory_bytes() const {
  std::size_t rows = impl_->buffer.capacity() + impl_->dirty.capacity();
  for (const auto& row : impl_->row_text) rows += sizeof(std::string) + row.capacity();
  return impl_->allocator.live + impl_->scrollback_bytes + impl_->scrollback.size() * sizeof(Impl::ScrollbackRow) + rows +
         sizeof(Impl);
}

ScreenSize screen_size_of_log(const std::string& filepath, std::uint64_t at) {
  ScreenSize size;
  const auto head = files::read_head(filepath, 8192);
  if (!head) return size;
  const std::string text = text::decode_lossy(*head);
  // Whole lines only: a value of another line (a folder's name) may hold the same text.
  static const Regex& meta_columns = Regex::get(R"((?m)^--- MONITOR_META columns:[ \t]*(\d+)[ \t]*---[ \t]*$)");
  static const Regex& meta_lines = Regex::get(R"((?m)^--- MONITOR_META lines:[ \t]*(\d+)[ \t]*---[ \t]*$)");
  static const Regex& script_columns = Regex::get(R"re(Script started on [^\n]*\bCOLUMNS="(\d+)")re");
  static const Regex& script_lines = Regex::get(R"re(Script started on [^\n]*\bLINES="(\d+)")re");
  int columns = 0, rows = 0;
  if (auto m = meta_columns.find(text, Regex::Subject::kTrusted)) columns = to_int(*m->groups[0]);
  if (auto m = meta_lines.find(text, Regex::Subject::kTrusted)) rows = to_int(*m->groups[0]);
  if (columns <= 0)
    if (auto m = script_columns.find(text, Regex::Subject::kTrusted)) columns = to_int(*m->groups[0]);
  if (rows <= 0)
    if (auto m = script_lines.find(text, Regex::Subject::kTrusted)) rows = to_int(*m->groups[0]);
  size.columns = clamp_or(columns, kMinColumns, kMaxColumns, kDefaultScreenColumns);
  size.rows = clamp_or(rows, kMinRows, kMaxRows, kDefaultScreenRows);
  static const Regex& records = Regex::get(R"((?m)^--- MONITOR_META size_records:[ \t]*1[ \t]*---[ \t]*$)");
  if (at == 0 || !records.search(text, Regex::Subject::kTrusted)) return size;
  if (const auto st = files::stat_file(filepath); st && st->size < at) at = st->size;
  // Back from `at` a piece at a time; each piece reaches a record's length past the next one's
  // start, so that a record cut between two pieces is found whole.
  constexpr std::uint64_t kPiece = kSizeRepeatBytes;
  for (std::uint64_t end = at; end > 0 && at - end < kSizeLookbackBytes;) {
    const std::uint64_t start = end > kPiece ? end - kPiece : 0;
    const auto bytes = files::read_range(filepath, start, static_cast<std::size_t>(end - start) + kMaxSizeRecordBytes);
    if (!bytes) break;
    if (const auto found = last_size_record(*bytes, static_cast<std::size_t>(end - start))) {
      size.columns = clamp_or(found->size.columns, kMinColumns, kMaxColumns, size.columns);
      size.rows = clamp_or(found->size.rows, kMinRows, kMaxRows, size.rows);
      break;
    }
    end = start;
  }
  return size;
}

std::size_t first_sight_start(std::string_view window, bool window_starts_file) {
  if (window_starts_file) {
    // The framing lines at the head (start, metadata, the script header) were never on the
    // session's screen; they end in a bare line feed, which a terminal would draw as a staircase.
    // A line that may still become one is not replayed either.
    HeaderBlockFilter header;
    return window.size() - header.pass(window).size();
  }
  const std::size_t pos = window.find_first_of("\n\x1b");
  if (pos == std::string_view::npos) return window.size();
  return window[pos] == '\n' ? pos + 1 : pos;
}

}  // namespace zorvane::monitor
