// The texts the application builds for the panel and for notifications (badges, card subtitles,
// notification bodies), in the two UI languages. The panel page renders its own texts.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace zorvane::panel {

struct UiText {
  std::string_view key;
  std::string_view zh_cn;
  std::string_view en_us;
};

// I18N: the 16 text keys with their "zh-CN" and "en-US" texts. "{code}" is a named placeholder.
extern const std::array<UiText, 16> I18N;

// Named values for the placeholders of a text; an empty list means that none were supplied.
using TextValues = std::vector<std::pair<std::string, Json>>;

// The text of `key` in `lang` (normalised: an empty or unknown `lang` is DEFAULT_LANGUAGE). A key
// missing from that language is looked up in "zh-CN", and a key missing there too is its own text.
// Without named values the text is returned as it is, placeholders included; with them each
// "{name}" is replaced by the value's text form and "{{" / "}}" stand for single braces. A text
// that names a placeholder without a value, or whose braces are malformed, is returned unformatted.
std::string _t(std::string_view key, std::string_view lang = "", const TextValues& values = {});

}  // namespace zorvane::panel
