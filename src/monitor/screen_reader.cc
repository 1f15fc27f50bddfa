#include "monitor/screen_reader.h"

#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "common/file_util.h"
#include "common/regex.h"
#include "common/text.h"

namespace zorvane::monitor {
namespace {

constexpr int kMinColumns = 20, kMaxColumns = 300;
constexpr int kMinRows = 5, kMaxRows = 100;

// The text of one row of cells: each character once (a wide one fills two cells), empty cells as
// blanks, trailing blanks trimmed.
template <typename CellAt>
std::string row_text(int cols, CellAt cell_at) {
  std::string out;
  for (int col = 0; col < cols;) {
    const VTermScreenCell cell = cell_at(col);
    if (cell.chars[0] == 0 || cell.chars[0] == static_cast<uint32_t>(-1)) {
      out.push_back(' ');
    } else {
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        const uint32_t cp = cell.chars[i];
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) break;
        text::append_utf8(out, static_cast<char32_t>(cp));
      }
    }
    col += cell.width > 1 ? cell.width : 1;
  }
  const std::size_t end = out.find_last_not_of(' ');
  out.resize(end == std::string::npos ? 0 : end + 1);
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
  CountingAllocator allocator;
  VTermAllocatorFunctions functions{&CountingAllocator::allocate, &CountingAllocator::release};
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermScreenCallbacks callbacks{};
  std::deque<std::string> scrollback;
  std::size_t scrollback_bytes = 0;
  bool altscreen_enabled = false;
  std::string previous_end;  // the last bytes of the previous feed
  // The lines as last built; dropped by every feed.
  std::optional<std::vector<std::string>> cached;
  int rows = 0, cols = 0;

  static int push_line(int cols, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::string row = row_text(cols, [&](int col) { return cells[col]; });
    self->scrollback_bytes += row.size();
    self->scrollback.push_back(std::move(row));
    while (self->scrollback.size() > kScrollbackRows) {
      self->scrollback_bytes -= self->scrollback.front().size();
      self->scrollback.pop_front();
    }
    return 1;
  }

  // Answers to the program's queries (cursor position and the like) go nowhere: nobody reads them.
  static void discard_output(const char*, size_t, void*) {}
};

ScreenReader::ScreenReader(ScreenSize size) : impl_(std::make_unique<Impl>()), size_(size) {
  impl_->rows = size.rows;
  impl_->cols = size.columns;
  impl_->vt = vterm_new_with_allocator(size.rows, size.columns, &impl_->functions, &impl_->allocator);
  vterm_set_utf8(impl_->vt, 1);
  vterm_output_set_callback(impl_->vt, &Impl::discard_output, nullptr);
  impl_->screen = vterm_obtain_screen(impl_->vt);
  impl_->callbacks.sb_pushline = &Impl::push_line;
  vterm_screen_set_callbacks(impl_->screen, &impl_->callbacks, impl_.get());
  vterm_screen_reset(impl_->screen, 1);
}

ScreenReader::~ScreenReader() {
  if (impl_ && impl_->vt) vterm_free(impl_->vt);
}

void ScreenReader::feed(std::string_view bytes) {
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
  vterm_input_write(impl_->vt, bytes.data(), bytes.size());
  impl_->cached.reset();
}

const std::vector<std::string>& ScreenReader::lines() const {
  if (impl_->cached) return *impl_->cached;
  std::vector<std::string> out;
  out.reserve(impl_->scrollback.size() + static_cast<std::size_t>(impl_->rows));
  for (const auto& row : impl_->scrollback) out.push_back(row + "\n");
  // vterm_screen_get_text gives a row's characters once each (wide ones included) and blanks for
  // empty cells before later text; trailing blanks are trimmed here.
  std::vector<char> buffer(static_cast<std::size_t>(impl_->cols) * 4 * VTERM_MAX_CHARS_PER_CELL + 1);
  std::size_t last_non_blank = out.size();
  bool any = false;
  for (int row = 0; row < impl_->rows; ++row) {
    const VTermRect rect{row, row + 1, 0, impl_->cols};
    const std::size_t n = vterm_screen_get_text(impl_->screen, buffer.data(), buffer.size(), rect);
    std::string text(buffer.data(), std::min(n, buffer.size()));
    const std::size_t end = text.find_last_not_of(' ');
    text.resize(end == std::string::npos ? 0 : end + 1);
    if (!text.empty()) {
      last_non_blank = out.size();
      any = true;
    }
    text.push_back('\n');
    out.push_back(std::move(text));
  }
  out.resize(any ? last_non_blank + 1 : impl_->scrollback.size());
  impl_->cached = std::move(out);
  return *impl_->cached;
}

std::size_t ScreenReader::memory_bytes() const {
  std::size_t cached = 0;
  if (impl_->cached)
    for (const auto& line : *impl_->cached) cached += sizeof(std::string) + line.capacity();
  return impl_->allocator.live + impl_->scrollback_bytes + impl_->scrollback.size() * sizeof(std::string) +
         cached + sizeof(Impl);
}

ScreenSize screen_size_of_log(const std::string& filepath) {
  ScreenSize size;
  const auto head = files::read_head(filepath, 8192);
  if (!head) return size;
  const std::string text = text::decode_lossy(*head);
  static const Regex& meta_columns = Regex::get(R"(--- MONITOR_META columns:\s*(\d+)\s*---)");
  static const Regex& meta_lines = Regex::get(R"(--- MONITOR_META lines:\s*(\d+)\s*---)");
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
  return size;
}

std::size_t first_sight_start(std::string_view window, bool window_starts_file) {
  if (window_starts_file) {
    // The framing lines at the head (start, metadata, the script header) were never on the
    // session's screen; they end in a bare line feed, which a terminal would draw as a staircase.
    std::size_t pos = 0;
    while (pos < window.size()) {
      const std::string_view rest = window.substr(pos);
      if (!rest.starts_with("--- MONITOR_START:") && !rest.starts_with("--- MONITOR_META ") &&
          !rest.starts_with("Script started on "))
        break;
      const std::size_t end = rest.find('\n');
      if (end == std::string_view::npos) return window.size();
      pos += end + 1;
    }
    return pos;
  }
  const std::size_t pos = window.find_first_of("\n\x1b");
  if (pos == std::string_view::npos) return window.size();
  return window[pos] == '\n' ? pos + 1 : pos;
}

}  // namespace zorvane::monitor
