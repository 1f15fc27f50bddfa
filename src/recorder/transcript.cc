/*
 * Writes the session log through one private write(), and reads the input socket back out of a
 * log's header. Metadata goes first; then output() feeds the same bytes to the boundary tracker
 * and to the log, and a size record follows once one is due and the stream is at a boundary.
 * finish() adds the end line and closes the descriptor. Once fd_ is -1, after finish() or a failed
 * write, later calls write nothing.
 */
#include "recorder/transcript.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/file_util.h"
#include "monitor/log_readers.h"

namespace zorvane::recorder {
namespace {

// A record waits for the end of an escape sequence under way; after this much more output (an
// unterminated string) it goes in all the same.
constexpr std::size_t kMostRecordWait = 4 * monitor::kSizeRepeatBytes;

}  // namespace

std::string escape_meta_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  auto hex = [&](unsigned char byte) {
    out += "\\x";
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xf]);
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      // U+0080 to U+009F are the byte c2 and then 80 to 9f, so c2 9b becomes \xc2\x9b, while c2 a9
      // is an ordinary character and passes through.
      hex(byte);
    } else if (byte == 0xc2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(value[i + 1]) <= 0x9f) {
      hex(byte);
      hex(static_cast<unsigned char>(value[++i]));
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

std::string input_socket_of_log(const std::string& path) {
  const auto head = files::read_head(path, 64 * 1024);
  if (!head) return "";
  // The header block only: the start line, then metadata lines, each ended by a bare line feed.
  constexpr std::string_view kPrefix = "--- MONITOR_META input_socket: ", kSuffix = " ---";
  std::size_t from = 0;
  for (std::size_t n = 0; n < monitor::kSessionMetaMaxLines; ++n) {
    const std::size_t end = head->find('\n', from);
    if (end == std::string::npos) return "";
    const std::string_view line = std::string_view(*head).substr(from, end - from);
    from = end + 1;
    // Terminal output normally ends its lines with CR LF, so a carriage return marks the session's
    // own text, and the search stops there.
    if (line.find('\r') != std::string_view::npos) return "";
    if (n == 0) {
      if (!line.starts_with("--- MONITOR_START: ")) return "";
      continue;
    }
    if (!line.starts_with("--- MONITOR_META ")) return "";
    // The prefix's last space may also be the suffix's first: `--- MONITOR_META input_socket: ---`
    // has 34 characters and matches both, but prefix and suffix together take 35, and the
    // subtraction below would wrap. An empty value is refused too.
    if (line.starts_with(kPrefix) && line.ends_with(kSuffix) && line.size() > kPrefix.size() + kSuffix.size())
      return monitor::unescape_meta_value(line.substr(kPrefix.size(), line.size() - kPrefix.size() - kSuffix.size()));
  }
  return "";
}

Transcript::Transcript(int fd, Warn warn) : fd_(fd), warn_(std::move(warn)) {}

Transcript::~Transcript() {
  if (fd_ >= 0) ::close(fd_);
}

bool Transcript::write(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      // finish() looks at this to decide whether the end line needs a line feed first.
      last_byte_ = bytes[static_cast<std::size_t>(n) - 1];
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const std::string reason = n < 0 ? std::strerror(errno) : "nothing written";
    ::close(fd_);
    fd_ = -1;
    if (warn_) warn_("zorvane: the session log cannot be written (" + reason + "); the command goes on unrecorded");
    return false;
  }
  return fd_ >= 0;
}

void Transcript::start_header_if_empty(std::string_view tool, std::string_view time) {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size != 0) return;
  write("--- MONITOR_START: " + escape_meta_value(tool) + " | " + std::string(time) +
        " ---\n--- MONITOR_META escaped_values: 1 ---\n");
}

void Transcript::meta(std::string_view key, std::string_view value) {
  if (value.empty()) return;
  write("--- MONITOR_META " + std::string(key) + ": " + escape_meta_value(value) + " ---\n");
}

void Transcript::start_size(monitor::RecordedSize size) {
  size_ = size;
  meta("columns", std::to_string(size.columns));
  meta("lines", std::to_string(size.rows));
  meta(monitor::kSizeRecordsKey, "1");
}

void Transcript::output(std::string_view bytes) {
  if (fd_ < 0 || bytes.empty()) return;
  boundary_.pass(bytes);
  write(bytes);
  since_record_ += bytes.size();
  record_size_if_due();
}

void Transcript::size_changed(monitor::RecordedSize size) {
  // A size still waiting for its record is not dropped as a repeat; a newer one replaces it, so
  // only the latest is recorded.
  if (size == size_ && !size_due_) return;
  size_ = size;
  size_due_ = true;
  record_size_if_due();
}

void Transcript::record_size_if_due() {
  const bool due = size_due_ || since_record_ >= monitor::kSizeRepeatBytes;
  // A due record waits inside a sequence or a cut character, but the limit counts from the last
  // record, not from when this one fell due.
  if (!due || (!boundary_.at_boundary() && since_record_ < kMostRecordWait)) return;
  // The record sits between the output's own sequences: it leaves the output's state as it was.
  write(monitor::size_record(size_));
  size_due_ = false;
  since_record_ = 0;
}

void Transcript::finish(int exit_code, std::string_view time) {
  if (fd_ < 0) return;
  std::string end = last_byte_ == '\n' ? "" : "\n";
  end += "--- MONITOR_END: " + std::to_string(exit_code) + " | " + std::string(time) + " ---\n";
  write(end);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace zorvane::recorder
