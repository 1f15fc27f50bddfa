/*
 * Checks the boundary tracker, the escaping of metadata values, and whole logs written to
 * temporary files or to a device that refuses writes. The boundary tests feed one stream in
 * different pieces and expect the same answer. The transcript tests compare the file's exact text,
 * read it back with the log readers, or measure the gaps between size records. Where a transcript
 * writes a file, the test reads it after finish(), which has closed the log by then.
 */
#include "recorder/transcript.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "common/test_support.h"
#include "monitor/log_readers.h"
#include "monitor/screen_reader.h"
#include "recorder/stream_boundary.h"

namespace zorvane::recorder {
namespace {

using monitor::RecordedSize;
using monitor::size_record;
using testing::TempDir;

TEST(StreamBoundary, OnlyBetweenCharactersAndOutsideSequences) {
  struct Case {
    std::string bytes;
    bool boundary;
    std::string why;
  };
  // In the UTF-8 rows, e2 opens a three-byte character: after e2 9c one byte is still missing, b3
  // brings that to zero, and so does an `a`, because a byte that begins something else drops the
  // unfinished character.
  const Case cases[] = {
      {"", true, "nothing yet"},
      {"plain text\r\n", true, "text"},
      {"\x1b", false, "an escape begun"},
      {"\x1b[", false, "a control sequence begun"},
      {"\x1b[38;5;1", false, "its parameters"},
      {"\x1b[38;5;1m", true, "ended by its final byte"},
      {"\x1b(", false, "an intermediate byte"},
      {"\x1b(B", true, "a charset chosen"},
      {"\x1b]0;title", false, "a title under way"},
      {"\x1b]0;title\x07", true, "ended by BEL"},
      {"\x1b]0;title\x1b", false, "an ESC that may begin ST"},
      {"\x1b]0;title\x1b\\", true, "ended by ST"},
      {"\x1bP$q m", false, "a device-control string"},
      {"\x1b[12\x18", true, "cancelled by CAN"},
      {"\xe2\x9c", false, "a character cut"},
      {"\xe2\x9c\xb3", true, "the character whole"},
      {"\xe2\x9c" "a", true, "a cut character ends at ASCII"},
      {"\x1b[1;\x1b[2J", true, "an ESC inside starts over"},
  };
  for (const auto& c : cases) {
    StreamBoundary whole;
    whole.pass(c.bytes);
    EXPECT_EQ(whole.at_boundary(), c.boundary) << c.why;
    // Given whole, the bytes are judged from the last escape and the last few bytes; one at a
    // time, they depend on the state carried between calls. Both must agree.
    StreamBoundary bytewise;
    for (char byte : c.bytes) bytewise.pass(std::string_view(&byte, 1));
    EXPECT_EQ(bytewise.at_boundary(), c.boundary) << c.why << " (a byte at a time)";
  }
}

// Whatever pieces a stream comes in, the answer at its end is the same as for the stream whole and
// for the stream a byte at a time.
TEST(StreamBoundary, PiecesDoNotChangeTheAnswer) {
  const std::string alphabet[] = {"\x1b", "[", "]", "P", "a", "1;", "\a", "\\", "m", "\x18", "\xe2", "\x9c", "\xb3", "\n"};
  // A fixed seed gives the same streams on every run, so a failure repeats.
  std::mt19937 random(29);
  for (int round = 0; round < 2000; ++round) {
    std::string stream;
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) stream += alphabet[random() % std::size(alphabet)];
    StreamBoundary bytewise, pieces, whole;
    for (char byte : stream) bytewise.pass(std::string_view(&byte, 1));
    whole.pass(stream);
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + random() % 6);
      pieces.pass(std::string_view(stream).substr(at, n));
      at += n;
    }
    ASSERT_EQ(whole.at_boundary(), bytewise.at_boundary()) << ::testing::PrintToString(stream);
    ASSERT_EQ(pieces.at_boundary(), bytewise.at_boundary()) << ::testing::PrintToString(stream);
  }
}

TEST(MetaValue, EscapedAsTheWrapperDoesAndReadBack) {
  // Holds a backslash, C0 controls, DEL and the C1 control c2 9b. The character e2 9c b3 contains
  // 9c, which lies in the C1 range but does not follow c2, so it must stay as it is.
  const std::string value = "/tmp/a\\b\nc\x1b]7501;x\x07 \xc2\x9b \xe2\x9c\xb3 \x7f";
  EXPECT_EQ(escape_meta_value(value), "/tmp/a\\\\b\\x0ac\\x1b]7501;x\\x07 \\xc2\\x9b \xe2\x9c\xb3 \\x7f");
  EXPECT_EQ(monitor::unescape_meta_value(escape_meta_value(value)), value);
}

struct Log {
  TempDir dir;
  std::string path = dir.file("codex_1_2_x.log");
  std::vector<std::string> warnings;
  std::unique_ptr<Transcript> open(const std::string& target) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // The callback keeps a pointer to this Log, so the Log has to outlive the transcript; the
    // tests declare it first.
    return std::make_unique<Transcript>(fd, [this](const std::string& line) { warnings.push_back(line); });
  }
};

TEST(Transcript, WritesTheWrappersFormatWithSizeRecords) {
  Log log;
  auto t = log.open(log.path);
  t->start_header_if_empty("codex", "2025-01-01 10:00:00");
  t->start_size({80, 24});
  t->meta("input_socket", "/run/user/0/zorvane-x/input/codex_1_2_x.sock");
  // This ends inside `\x1b[31`, so the size change below has to wait. The next output begins with
  // the final `m`, but the record is written after that whole piece, which puts it behind `m red`.
  t->output("hello\r\n\x1b[31");
  t->size_changed({100, 30});  // waits for the end of the sequence
  t->output("m red");
  t->size_changed({100, 30});  // the same size: nothing
  t->finish(130, "2025-01-01 10:00:05");
  EXPECT_EQ(testing::read_file(log.path),
            "--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\n"
            "--- MONITOR_META escaped_values: 1 ---\n"
            "--- MONITOR_META columns: 80 ---\n"
            "--- MONITOR_META lines: 24 ---\n"
            "--- MONITOR_META size_records: 1 ---\n"
            "--- MONITOR_META input_socket: /run/user/0/zorvane-x/input/codex_1_2_x.sock ---\n"
            "hello\r\n\x1b[31m red" +
                size_record({100, 30}) +
                "\n--- MONITOR_END: 130 | 2025-01-01 10:00:05 ---\n");
  EXPECT_TRUE(log.warnings.empty());
  // Every reader takes it as it takes the wrapper's logs.
  EXPECT_EQ(input_socket_of_log(log.path), "/run/user/0/zorvane-x/input/codex_1_2_x.sock");
  EXPECT_EQ(monitor::parse_session_meta(log.path).size(), monitor::SESSION_META_KEYS.size());
  EXPECT_EQ(monitor::screen_size_of_log(log.path).columns, 80);
  EXPECT_EQ(monitor::screen_size_of_log(log.path, 1 << 20).columns, 100);
}

TEST(Transcript, TheInputSocketIsTakenFromTheHeaderBlockOnly) {
  TempDir dir;
  struct Case {
    std::string log;
    std::string socket;
    std::string why;
  };
  const std::string start = "--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\n--- MONITOR_META escaped_values: 1 ---\n";
  // The `out\r\n` line ends the header block, so the metadata-like line after it does not count.
  // In the third row the very first line already fails the start-line check.
  const Case cases[] = {
      {start + "--- MONITOR_META input_socket: /run/a b\\x0a.sock ---\nout\r\n", "/run/a b\n.sock", "escaped"},
      {start + "out\r\n--- MONITOR_META input_socket: /tmp/evil.sock ---\n", "", "printed by the session"},
      {"--- MONITOR_META input_socket: /tmp/evil.sock ---\n", "", "no start line"},
      {start, "", "none"},
  };
  int n = 0;
  for (const auto& c : cases) EXPECT_EQ(input_socket_of_log(dir.write(std::to_string(n++), c.log)), c.socket) << c.why;
}

TEST(Transcript, AHeaderAlreadyWrittenIsKept) {
  Log log;
  testing::TempDir unused;
  const std::string head = "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n--- MONITOR_META escaped_values: 1 ---\n";
  log.dir.write("codex_1_2_x.log", head);
  auto t = log.open(log.path);
  // The log is not empty, so this writes nothing: neither `other` nor `now` shows up in the
  // result.
  t->start_header_if_empty("other", "now");
  t->output("x\n");
  t->finish(0, "later");
  EXPECT_EQ(testing::read_file(log.path), head + "x\n--- MONITOR_END: 0 | later ---\n");
}

TEST(Transcript, TheSizeIsRepeatedSoThatAReaderFindsItNearby) {
  Log log;
  auto t = log.open(log.path);
  t->start_size({120, 40});
  const std::string line(99, 'x');
  std::size_t written = 0;
  while (written < 5 * monitor::kSizeRepeatBytes) {
    t->output(line + "\n");
    written += line.size() + 1;
  }
  t->finish(0, "now");
  const std::string text = testing::read_file(log.path);
  const std::string record = size_record({120, 40});
  // The first gap is measured from the first byte after the last metadata line, where output
  // starts; later ones run from record to record.
  std::size_t count = 0, previous = text.find("\n", text.rfind("--- MONITOR_META")) + 1, widest = 0;
  for (std::size_t at = text.find(record); at != std::string::npos; at = text.find(record, at + 1)) {
    widest = std::max(widest, at - previous);
    previous = at;
    ++count;
  }
  // A record follows a whole 100-byte line, up to 99 bytes past the limit, and the count then
  // restarts at zero, so five limits of output need not give five records.
  EXPECT_GE(count, 4u);
  EXPECT_LE(widest, monitor::kSizeRepeatBytes + line.size() + record.size() + 1);
}

TEST(Transcript, ALogThatCannotBeWrittenEndsTheRecordingWithOneLine) {
  Log log;
  // Opening this device succeeds but writing to it fails with ENOSPC, so the first metadata line
  // already ends the recording.
  auto t = log.open("/dev/full");
  ASSERT_TRUE(t->recording());
  t->start_size({80, 24});
  t->output("lost output\n");
  t->output("more lost output\n");
  t->finish(0, "now");
  EXPECT_FALSE(t->recording());
  ASSERT_EQ(log.warnings.size(), 1u);
  EXPECT_NE(log.warnings[0].find("goes on unrecorded"), std::string::npos) << log.warnings[0];
  // Without a log nothing is written and nothing is said.
  Transcript none(-1, [&](const std::string& line) { log.warnings.push_back(line); });
  none.output("x");
  none.finish(0, "now");
  EXPECT_EQ(log.warnings.size(), 1u);
}

}  // namespace
}  // namespace zorvane::recorder
