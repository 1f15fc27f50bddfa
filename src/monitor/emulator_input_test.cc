#include "monitor/emulator_input.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvane::monitor {
namespace {

std::string filtered(const std::string& bytes, std::size_t repeat_limit = 1000) {
  EmulatorInput input(0, repeat_limit);
  std::string out;
  EXPECT_EQ(input.filter(bytes, out), bytes.size());
  input.flush(out);
  return out;
}

// What the emulator is given for a repeat (REP): the sequence for a character it repeats safely,
// the characters themselves for one that may be two cells wide, never more than the limit.
TEST(EmulatorInput, ARepeatOfACharacterThatMayBeWideIsWrittenOut) {
  struct Case {
    std::string bytes, written, why;
    std::size_t limit = 1000;
  };
  const Case cases[] = {
      {"x\x1b[3b", "x\x1b[3b", "ASCII: the emulator repeats it within the row"},
      {"\xe2\x94\x80\x1b[3b", "\xe2\x94\x80\x1b[3~\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80", "from U+1100 on, written out"},
      {"中\x1b[2b", "中\x1b[2~中中", "a wide character"},
      {"中\x1b[00002;7b", "中\x1b[00002;7~中中", "the count is the first parameter"},
      {"中\x1b[b", "中\x1b[~中", "no count is one"},
      {"中\x1b[?2b", "中\x1b[?2b", "not a repeat: a private sequence"},
      {"中x\x1b[2b", "中x\x1b[2b", "the last character counts"},
      {"中\x1b[99999b", "中\x1b[99999~中中中中中", "at most the limit", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(filtered(c.bytes, c.limit), c.written) << c.why;
}

// A repeat cut between feeds at any byte is written out all the same.
TEST(EmulatorInput, ARepeatCutBetweenFeedsIsWrittenOut) {
  const std::string bytes = "中\x1b[12b";
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    EmulatorInput input(0, 1000);
    std::string out;
    input.filter(bytes.substr(0, cut), out);
    input.filter(bytes.substr(cut), out);
    std::string expected = "中\x1b[12~";
    for (int i = 0; i < 12; ++i) expected += "中";
    EXPECT_EQ(out, expected) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace zorvane::monitor
