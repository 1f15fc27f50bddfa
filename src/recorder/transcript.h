// The session log as the recorder writes it (the format is the wrapper's, see
// resources/shell/zorvane.sh): metadata lines that belong to the header, then the transcript of
// everything the session showed, with a size record (monitor/size_record.h) wherever the size
// changed and after every kSizeRepeatBytes of output, then the end line.
//
// Writing never stops the session: the first write that fails ends the recording, and `warn` is
// called once with a line that says so. Each piece of output is written at once (one write), so
// that readers of the log see the session as it goes. Not thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "monitor/size_record.h"
#include "recorder/stream_boundary.h"

namespace zorvane::recorder {

// A metadata value as the wrapper escapes it: a backslash becomes "\\", and every byte of a
// control character (C0, DEL, and the C1 controls U+0080 to U+009F) "\xHH". The inverse of
// monitor::unescape_meta_value.
std::string escape_meta_value(std::string_view value);

// The input socket that the header of the log at `path` names ("--- MONITOR_META input_socket: …"
// in the header block, unescaped); "" when it names none.
std::string input_socket_of_log(const std::string& path);

class Transcript {
 public:
  using Warn = std::function<void(const std::string& line)>;
  // `fd`: the log, open for appending; the transcript owns it. -1: nothing is recorded.
  Transcript(int fd, Warn warn);
  ~Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  bool recording() const { return fd_ >= 0; }
  // Before any output: the start line and the line that says values are escaped, for a log that
  // is empty (run without the wrapper, which writes them otherwise).
  void start_header_if_empty(std::string_view tool, std::string_view time);
  // Before any output: "--- MONITOR_META key: value ---", the value escaped. An empty value is
  // left out.
  void meta(std::string_view key, std::string_view value);
  // The size at the start: the "columns" and "lines" metadata and the line that promises size
  // records. Before any output.
  void start_size(monitor::RecordedSize size);
  // Output of the session, in order.
  void output(std::string_view bytes);
  // The size changed after the output written so far; recorded at the next place between
  // characters and outside escape sequences (at once, as a rule).
  void size_changed(monitor::RecordedSize size);
  // The end line, on a line of its own. Nothing is written after it.
  void finish(int exit_code, std::string_view time);

 private:
  bool write(std::string_view bytes);
  void record_size_if_due();

  int fd_;
  Warn warn_;
  StreamBoundary boundary_;
  monitor::RecordedSize size_;
  bool size_due_ = false;
  std::size_t since_record_ = 0;  // output bytes since the last record of the size
  char last_byte_ = '\n';
};

}  // namespace zorvane::recorder
