// The panel's own settings: one JSON file in the application's support folder that holds the UI
// language (and keeps whatever other keys it has), an in-memory cache of it, and the
// normalisation of language codes.
//
// Thread-safety: a `SettingsStore` serialises the first load, every copy-out and every change
// (including the file write of a change) under its one lock; callers only ever get copies.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zorvane::panel {

inline constexpr const char* DEFAULT_LANGUAGE = "zh-CN";
inline constexpr std::array<std::string_view, 2> SUPPORTED_LANGUAGES = {"zh-CN", "en-US"};
inline constexpr const char* SETTINGS_FILE_NAME = "settings.json";

// The folder of the settings file (APP_SUPPORT_DIR): "~/Library/Application Support/Zorvane" on
// macOS; "$XDG_CONFIG_HOME/Zorvane", else "~/.config/Zorvane", elsewhere.
std::string app_support_dir();
// The settings file (SETTINGS_FILE) inside app_support_dir().
std::string settings_file_path();

// Any value to a supported code: "zh-CN" and "en-US" as they are; "zh", "zh_hans", "zh-cn",
// "zh-hans" and "en", "en_us", "en-us" in any letter case and with white space around; everything
// else (also an empty text and a value that is not text) gives DEFAULT_LANGUAGE.
std::string _normalize_language(std::string_view lang);
// The same for a JSON value: a text as above, any other kind of value DEFAULT_LANGUAGE.
std::string _normalize_language_value(const Json& lang);

class SettingsStore {
 public:
  // `settings_file` is where the record is read from and written to; its folder is created with
  // missing parents on the first write.
  explicit SettingsStore(std::string settings_file);

  // A copy of the settings record ("language" first, always a supported code). The file is read
  // once, on the first call of this or `set_current_language`; later outside edits are not seen.
  Json get_app_settings();
  std::string get_current_language();
  // Normalises `lang`, makes it the cached language and rewrites the file; returns the code applied.
  std::string set_current_language(std::string_view lang);

  const std::string& settings_file() const { return settings_file_; }

 private:
  // File access; called only with _settings_lock held.
  Json _read_settings_locked() const;
  void _write_settings_locked(const Json& settings) const;

  const std::string settings_file_;
  std::mutex _settings_lock;
  std::optional<Json> _settings_cache;  // guarded by _settings_lock
};

}  // namespace zorvane::panel
