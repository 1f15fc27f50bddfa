#include "panel/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/boot_log.h"
#include "common/dirs.h"
#include "common/file_util.h"
#include "common/text.h"

namespace zorvane::panel {
namespace {

std::string errno_text(const std::string& path, int err) { return path + ": " + std::strerror(err); }

// Collects the parser's error message without building a value. The event parser keeps its own
// stack, so a deeply nested text cannot exhaust ours.
class ParseErrorText final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    message = ex.what();
    return false;
  }
  std::string message;
};

std::string json_error_text(std::string_view content) {
  ParseErrorText handler;
  Json::sax_parse(content.begin(), content.end(), &handler);
  return handler.message.empty() ? std::string("JSON nested too deeply") : handler.message;
}

// Far above any settings record; a larger file is not one of ours and is not held in memory.
constexpr std::size_t kMaxSettingsBytes = 1u << 20;

std::string parent_dir(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Replaces `path` with `content` through a temporary file in the same folder, so that a crash or
// a full disk leaves either the old file or the new one, never a cut one. A symbolic link at
// `path` stays in place: its target is replaced. Returns "" on success, else the reason.
std::string replace_file(const std::string& path, const std::string& content) {
  std::string target = path;
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;

  std::string temp = parent_dir(target) + "/.settings.json.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno_text(temp, errno);
  std::string error;
  if (!files::write_all(fd, content)) error = errno_text(temp, errno);
  if (error.empty() && ::fchmod(fd, mode) != 0) error = errno_text(temp, errno);
  if (error.empty() && ::fsync(fd) != 0) error = errno_text(temp, errno);
  if (::close(fd) != 0 && error.empty()) error = errno_text(temp, errno);
  if (error.empty() && ::rename(temp.c_str(), target.c_str()) != 0) error = errno_text(target, errno);
  if (!error.empty()) ::unlink(temp.c_str());
  return error;
}

Json default_record() {
  Json record = Json::object();
  record["language"] = DEFAULT_LANGUAGE;
  return record;
}

}  // namespace

std::string settings_file_path() { return app_support_dir() + "/" + SETTINGS_FILE_NAME; }

std::string _normalize_language(std::string_view lang) {
  const std::string value = text::trim(lang);
  if (value == "zh-CN" || value == "en-US") return value;
  const std::string lower = text::to_lower_ascii(value);
  if (lower == "zh" || lower == "zh_hans" || lower == "zh-cn" || lower == "zh-hans") return "zh-CN";
  if (lower == "en" || lower == "en_us" || lower == "en-us") return "en-US";
  return DEFAULT_LANGUAGE;
}

std::string _normalize_language_value(const Json& lang) {
  // No text form of a number, boolean, array or object is an accepted code.
  if (lang.is_string()) return _normalize_language(std::string_view(lang.get_ref<const std::string&>()));
  return DEFAULT_LANGUAGE;
}

SettingsStore::SettingsStore(std::string settings_file) : settings_file_(std::move(settings_file)) {}

Json SettingsStore::_read_settings_locked() const {
  Json record = default_record();
  struct stat st {};
  if (::stat(settings_file_.c_str(), &st) == 0) {
    std::string error;
    if (const auto content = files::read_small_file(settings_file_, kMaxSettingsBytes, &error)) {
      if (!text::is_valid_utf8(*content)) {
        error = settings_file_ + ": invalid UTF-8";
      } else if (const auto parsed = json_parse(*content)) {
        if (parsed->is_object())
          for (const auto& [key, value] : parsed->items()) record[key] = value;
      } else {
        error = json_error_text(*content);
      }
    }
    if (!error.empty()) {
      _log("读取设置失败: " + error);
      record = default_record();
    }
  }
  record["language"] = _normalize_language_value(record["language"]);
  return record;
}

void SettingsStore::_write_settings_locked(const Json& settings) const {
  std::string error;
  if (!files::make_dirs(parent_dir(settings_file_), 0700, &error)) {
    _log("写入设置失败: " + error);
    return;
  }
  error = replace_file(settings_file_, json_pretty(settings));
  if (!error.empty()) _log("写入设置失败: " + error);
}

Json SettingsStore::get_app_settings() {
  std::lock_guard lock(_settings_lock);
  if (!_settings_cache) _settings_cache = _read_settings_locked();
  return *_settings_cache;
}

std::string SettingsStore::get_current_language() { return _normalize_language_value(get_app_settings()["language"]); }

std::string SettingsStore::set_current_language(std::string_view lang) {
  const std::string code = _normalize_language(lang);
  std::lock_guard lock(_settings_lock);
  Json record = _settings_cache ? *_settings_cache : _read_settings_locked();
  record["language"] = code;
  _settings_cache = record;
  _write_settings_locked(record);
  return code;
}


}  // namespace zorvane::panel
