#include "monitor/waiting_patterns.h"

#include "common/text.h"

namespace zorvane {
namespace {

bool is_border_or_blank(char32_t cp) {
  return (cp >= 0x2500 && cp <= 0x257F) || cp == ' ' || cp == '\t' || cp == 0xA0 || cp == 0x3000;
}

}  // namespace

std::string strip_box_borders(std::string_view line) {
  std::size_t begin = 0;
  while (begin < line.size()) {
    std::size_t next = begin;
    if (!is_border_or_blank(text::next_code_point(line, next))) break;
    begin = next;
  }
  std::size_t end = line.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!is_border_or_blank(text::next_code_point(line, probe)) || probe != end) break;
    end = start;
  }
  return std::string(line.substr(begin, end - begin));
}

}  // namespace zorvane
