/*
 * Checks the status words in both directions, including stream output, and that near misses name
 * no status.
 */
#include "monitor/status.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zorvane::monitor {
namespace {

TEST(Status, NamesAreTheWordsRecordsCarryAndReadBack) {
  const std::pair<Status, const char*> names[] = {
      {Status::kRunning, "RUNNING"}, {Status::kWaiting, "WAITING"}, {Status::kIdle, "IDLE"}, {Status::kDone, "DONE"}};
  for (const auto& [status, word] : names) {
    EXPECT_EQ(status_name(status), word);
    EXPECT_EQ(parse_status(word), status) << word;
    std::ostringstream out;
    out << status;
    EXPECT_EQ(out.str(), word);
  }
}

TEST(Status, OnlyTheExactWordsAreRead) {
  // Case, blanks and the newline all count: a parser that trimmed its input would accept "
  // WAITING" and fail here.
  for (const char* word : {"", "waiting", " WAITING", "IDLE ", "Done", "BUSY", "RUNNING\n"})
    EXPECT_EQ(parse_status(word), std::nullopt) << word;
}

}  // namespace
}  // namespace zorvane::monitor
