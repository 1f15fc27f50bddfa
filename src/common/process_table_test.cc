/*
 * Checks the search in environment blocks case by case, the fake table's rules, and the real table
 * against what the system calls say about this very process. The first two need no real process.
 * The last takes its expected values from getpid, getppid and getuid, so it holds wherever it
 * runs.
 */
#include "common/process_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace zorvane {
namespace {

using namespace std::string_literals;

TEST(EnvironmentBlock, FindsTheWholeNameOnly) {
  // The s suffix keeps the NULs inside the literal; as a plain C string the block would end at the
  // first one.
  const std::string block =
      "ZORVANE_LOG_FILE_OLD=/x\0ZORVANE_LOG=/y\0ZORVANE_LOG_FILE=/a=b.log\0ZORVANE_LOG_FILE=/late\0"s;
  struct Case {
    std::string block;
    std::string_view name;
    std::optional<std::string> want;
    const char* why;
  } cases[] = {
      {block, "ZORVANE_LOG_FILE", "/a=b.log", "a longer or shorter name is another variable; the first entry counts"},
      {block, "ZORVANE_LOG", "/y", "the exact name"},
      {"A=1\0B=2"s, "B", "2", "the last entry may lack its NUL"},
      {"A=1\0\0B=2\0"s, "B", "2", "an empty entry is skipped"},
      {"A\0B=\0"s, "A", std::nullopt, "an entry without '=' holds no value"},
      {"A\0B=\0"s, "B", "", "an empty value is a value"},
      {"", "A", std::nullopt, "an empty block"},
      {"A=1\0"s, "", std::nullopt, "no empty name"},
  };
  for (const Case& c : cases) EXPECT_EQ(environment_block_value(c.block, c.name), c.want) << c.why;
}

TEST(FakeProcessTable, OnlyTheProcessesSetExistAndEnvironmentReadsAreCounted) {
  FakeProcessTable table;
  table.set_process(42, ProcessInfo{1, 777, 1000});
  table.set_environment(42, {{"HOME", "/h"}});
  table.set_process(43, ProcessInfo{1, 778, 1000});
  EXPECT_EQ(table.info(42), (ProcessInfo{1, 777, 1000}));
  // Three kinds of absence are told apart: 44 was never set, 42 has an environment without PATH,
  // and 43 exists but was given no environment.
  EXPECT_EQ(table.info(44), std::nullopt);
  EXPECT_EQ(table.environment_value(42, "HOME"), "/h");
  EXPECT_EQ(table.environment_value(42, "PATH"), std::nullopt);
  EXPECT_EQ(table.environment_value(43, "HOME"), std::nullopt);  // unreadable
  // The two reads that found nothing count as well, while info calls do not.
  EXPECT_EQ(table.environment_reads(), 3);
  table.remove(42);
  EXPECT_EQ(table.info(42), std::nullopt);
  EXPECT_EQ(table.environment_value(42, "HOME"), std::nullopt);
}

// The one look at a real process: this test's own.
TEST(SystemProcessTable, DescribesThisProcess) {
  const SystemProcessTable table;
  const std::optional<ProcessInfo> self = table.info(getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->ppid, static_cast<long long>(getppid()));
  EXPECT_EQ(self->uid, getuid());
  EXPECT_GT(self->start_ticks, 0u);
  // Callers can only recognize a reused ID by its start if that value stays the same for one
  // process.
  EXPECT_EQ(table.info(getpid()), self);  // the same start at every look
  EXPECT_EQ(table.environment_value(getpid(), "ZORVANE_NO_SUCH_VARIABLE_7f3a"), std::nullopt);
  // IDs below 1 are refused before the system is asked.
  EXPECT_EQ(table.info(0), std::nullopt);
  EXPECT_EQ(table.info(-1), std::nullopt);
}

}  // namespace
}  // namespace zorvane
