#include "config/config_loader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "common/file_util.h"

namespace zorvane {
namespace {

Json detail(const char* pattern, const char* label, const char* more = nullptr, bool above = false) {
  Json entry{{"pattern", pattern}, {"label", label}};
  if (more) entry["more"] = more;
  if (above) entry["above"] = true;
  return entry;
}

Json build_defaults() {
  Json tools = Json::array();
  tools.push_back(Json{
      {"name", "claude"},
      {"busy_patterns", Json::array({"Thinking", "esc to interrupt"})},
      {"idle_patterns", Json::array({"Context left", "Cost:"})},
      {"idle_threshold", 10},
      {"weak_idle_seconds", 3},
      {"signal_file", "_claude_idle_signal"},
      // A numbered option is chosen by its digit; "No" only takes the mark there, and Enter chooses
      // it; "Type something else" opens a text field.
      {"answer_keys", Json::array({Json{{"label", "^Type something else$"}, {"keys", ""}},
                                   Json{{"label", "^No$"}, {"keys", "{n}{enter}"}}, Json{{"keys", "{n}"}}})},
      // The window title: "✳ Claude Code" when not working (also while a dialog
      // waits), a turning half-circle before the name while it works.
      {"announcements", Json{{"titles", Json{{"IDLE", Json::array({"^✳ "})}, {"RUNNING", Json::array({"^[◐◓◑◒] "})}}}}},
      // What a permission dialog asks about: the tool call drawn above it
      // ("● Bash(touch notes.txt)", "● Update(calc.py)"), else its own box.
      {"details", Json::array({
                      detail("^● Bash\\((.*)$", "Bash", "paren", true),
                      detail("^● (?:Update|Edit|MultiEdit)\\((.*)$", "Edit", "paren", true),
                      detail("^● Write\\((.*)$", "Write", "paren", true),
                      detail("^● ([A-Z][A-Za-z]+)\\((.*)$", "$1", "paren", true),
                      detail("^Bash command$", "Bash", "block"),
                      detail("^Edit file$", "Edit", "next"),
                      detail("^(?:Create|Overwrite) file$", "Write", "next"),
                  })}});
  tools.push_back(
      Json{{"name", "codex"},
           {"busy_patterns", Json::array({"Working\\s*\\("})},
           {"idle_patterns", Json::array({"\\? for shortcuts", "context left"})},
           {"idle_threshold", 12},
           {"rate_idle_seconds", 2},
           // Digits choose and confirm, but in the folder-trust question a digit only moves the mark.
           {"answer_keys",
            Json::array({Json{{"question", "^Trust this folder"}, {"keys", "{down}{enter}"}}, Json{{"keys", "{n}"}}})},
           // OSC 7501 "state=idle|working|blocked:…|done|clear"; a braille spinner in
           // the title while it works.
           {"announcements", Json{{"titles", Json{{"RUNNING", Json::array({"^[\\x{2801}-\\x{28FF}] "})}}},
                                  // "error": a turn that failed (out of quota, given up after retries)
                                  // is back at the prompt.
                                  {"states", Json{{"idle", "IDLE"},
                                                  {"working", "RUNNING"},
                                                  {"blocked", "WAITING"},
                                                  {"done", "IDLE"},
                                                  {"error", "IDLE"}}}}},
           // The command of an approval ("$ touch notes.txt && ls", wrapped when long);
           // the file of an edit approval (its "Destination:", whose name alone is shown;
           // "• Edited calc.py (+1 -1)" over the dialog when it names none).
           {"details",
            Json::array({detail("^\\$ (.+)$", "Shell", "wrapped"), detail("^Destination: (?:.*/)?([^/]+)$", "Edit"),
                         detail("^• (?:Edited|Added|Deleted) (.+?)(?: \\(\\+\\d+ -\\d+\\))?$", "Edit")})}});
  tools.push_back(Json{{"name", "gemini"},
                       {"busy_patterns", Json::array({"Generating", "\\u2580"})},
                       {"idle_patterns", Json::array({"gemini >\\s*$"})},
                       {"answer_keys", "{n}"},
                       // The window title: "◇  Ready", "✦  Working…", "✋  Action Required".
                       {"announcements", Json{{"titles", Json{{"IDLE", Json::array({"^◇ "})},
                                                              {"RUNNING", Json::array({"^✦ "})},
                                                              {"WAITING", Json::array({"^✋ "})}}}}},
                       // The box of a confirmation: "? Shell  <description>" over the command in an
                       // inner box, "? Edit  calc.py: <old> => <new>" over the diff.
                       {"details", Json::array({
                                       detail("^\\? Shell\\s+(.*)$", "Shell", "block"),
                                       detail("^\\? Edit\\s+(.+?)(?::\\s.*)?$", "Edit"),
                                       detail("^\\? WriteFile\\s+(?:Writing to\\s+)?(.+?)\\s*$", "Write"),
                                   })}});
  // opencode keeps its title ("OC | <session title>") whatever it does: its footer tells. Working,
  // a sweeping bar and "esc interrupt" (with "[retrying in 6s attempt #3]" after a failed request);
  // at rest only "ctrl+p commands". Its permission dialog ("△ Permission required") and its
  // pickers, drawn over the conversation with their title and "esc" on one row, wait.
  tools.push_back(Json{
      {"name", "opencode"},
      {"busy_patterns", Json::array({"esc interrupt", "\\[retrying in \\d+"})},
      {"idle_patterns", Json::array({"ctrl\\+p commands"})},
      {"dialogs", Json::array({"^△ (.+)$", "(?:^|\\s{3,})(\\S+(?: \\S+)*)\\s{3,}esc$"})},
      // The permission's options stand side by side: Right moves, Enter chooses; "Allow
      // always" asks once more. The question tool's options take their digit.
      {"choice_rows", Json::array({"^(Allow once\\s{3,}Allow always\\s{3,}Reject)\\b"})},
      {"answer_keys",
       Json::array({Json{{"label", "^Type your own answer$"}, {"keys", ""}},
                    Json{{"label", "^Allow always$"}, {"keys", "{right}{enter}{enter}"}},
                    Json{{"label", "^(?:Allow once|Reject)$"}, {"keys", "{right}{enter}"}}, Json{{"keys", "{n}"}}})},
      {"details", Json::array({
                      detail("^\\$ (.+)$", "Shell", "wrapped"),
                      detail("^→ Edit\\s+(?:\\S*/)?(\\S+)", "Edit"),
                      detail("^→ Write\\s+(?:\\S*/)?(\\S+)", "Write"),
                  })}});
  // The window title: "Qwen - <folder>" at rest and while a menu is open, "◐ Qwen - <folder>"
  // while it works, "✳ Qwen - <folder>" while a tool call waits for approval.
  tools.push_back(Json{{"name", "qwen"},
                       {"busy_patterns", Json::array({"esc to cancel"})},
                       {"idle_patterns", Json::array({"Type your message or @path"})},
                       {"answer_keys", "{n}"},
                       {"announcements", Json{{"titles", Json{{"IDLE", Json::array({"^Qwen - "})},
                                                              {"RUNNING", Json::array({"^[◐◓◑◒]"})},
                                                              {"WAITING", Json::array({"^✳"})}}}}},
                       // "? Shell touch notes.txt && ls -la (Create notes.txt …) ←", "? Edit calc.py ←".
                       {"details", Json::array({
                                       detail("^\\? Shell\\s+(.+?)(?:\\s+\\([^()]*\\))?(?:\\s+←)?$", "Shell"),
                                       detail("^\\? Edit\\s+(?:\\S*/)?(\\S+?)(?:\\s+←)?$", "Edit"),
                                       detail("^\\? WriteFile\\s+(?:\\S*/)?(\\S+?)(?:\\s+←)?$", "Write"),
                                   })}});
  // Copilot's title is its first prompt; its footer tells: "◉ Working · 192 B esc esc interrupt"
  // while it works, "… / commands · ? help …" at rest.
  tools.push_back(Json{{"name", "copilot"},
                       {"busy_patterns", Json::array({"^\\s*[◉◎●○] Working\\b", "esc esc (?:interrupt|edit prompt)"})},
                       {"idle_patterns", Json::array({"/ commands · \\? help"})},
                       // "No, and tell Copilot what to do differently" is a text field; Escape says no.
                       {"answer_keys", Json::array({Json{{"label", "^No, and tell Copilot"}, {"keys", "{esc}"}},
                                                    Json{{"keys", "{n}"}}})},
                       // The command stands in a box above the question; an edit's question names its file.
                       {"details", Json::array({
                                       detail("^Do you want to run this command\\?$", "Shell", "block_above"),
                                       detail("^Do you want to edit (?:.*/)?([^/]+?)\\?$", "Edit"),
                                       detail("^Do you want to create (?:.*/)?([^/]+?)\\?$", "Write"),
                                   })}});
  tools.push_back(Json{{"name", "maven"},
                       {"kind", "build"},
                       {"alias", Json::array({"mvn"})},
                       {"commands", Json::array({"mvn"})},
                       {"done_patterns", Json{{"BUILD SUCCESS", "✅ 构建成功"}, {"BUILD FAILURE", "❌ 构建失败"}}},
                       // A program the build runs asks for input: an unfinished last line.
                       {"prompt_patterns", Json::array({"[:?]$"})},
                       {"prompt_quiet_seconds", 3}});
  tools.push_back(Json{{"name", "gradle"},
                       {"kind", "build"},
                       {"alias", Json::array({"gradlew"})},
                       {"done_patterns", Json{{"BUILD SUCCESSFUL", "✅ 构建成功"}, {"BUILD FAILED", "❌ 构建失败"}}},
                       {"prompt_patterns", Json::array({"[:?]$"})},
                       {"prompt_quiet_seconds", 3}});

  Json config = Json::object();
  config["core"] = Json{{"log_dir", "/tmp/quelby_logs"}, {"scan_interval", 2.0}, {"tail_bytes", 4096}, {"max_tasks", 10}, {"screen_reader", true}};
  config["behavior"] = Json{{"idle_threshold", 60}, {"rate_high_threshold", 200}, {"rate_idle_seconds", 5}};
  config["ui"] = Json{{"theme", "dark"}, {"refresh_rate", 2000}, {"window_size", Json::array({660, 650})}};
  config["codex"] = Json{{"official_schema_enabled", true}, {"fallback_enabled", true}, {"strict_mode", false}};
  Json common = Json::object();
  common["waiting"] = Json::array({"\\(y/n\\)", "\\(Y/n\\)", "\\(yes/no\\)", "Confirm\\?", "\\[\\?\\]", "Press Enter",
                                   "Save file to continue", "Do you want to", "Would you like to", "Apply changes\\?"});
  common["idle"] = Json::array({"input:", "enter selection"});
  common["busy"] = Json::array({"Working\\s*\\(", "Thinking", "Generating", "Type checking"});
  config["rules"] = Json{{"common", common}, {"tools", tools}};
  return config;
}

// Values that were the defaults of a tool's key in earlier releases. The configuration file is
// written with the defaults of its day; a key that still holds one of those was never chosen by
// the user, and the current default takes its place when the file is read.
struct FormerDefault {
  const char* tool;
  const char* key;
  const char* value;  // JSON
};
const FormerDefault kFormerDefaults[] = {
    {"codex", "details", R"([{"pattern": "^\\$ (.+)$", "label": "Shell", "more": "wrapped"}])"},
};

bool is_former_default(const std::string& tool, const std::string& key, const Json& value) {
  for (const FormerDefault& former : kFormerDefaults) {
    if (tool != former.tool || key != former.key) continue;
    static const auto parsed = [] {
      std::vector<Json> values;
      for (const FormerDefault& f : kFormerDefaults) values.push_back(Json::parse(f.value));
      return values;
    }();
    if (parsed[static_cast<std::size_t>(&former - kFormerDefaults)] == value) return true;
  }
  return false;
}

// A user tools entry whose name cannot be used as a key fails the whole load, as a name that is a
// sequence or a mapping would in any keyed lookup.
void check_name_usable(const Json& entry) {
  if (!entry.is_object()) return;
  const auto it = entry.find("name");
  if (it != entry.end() && (it->is_array() || it->is_object()))
    throw std::runtime_error("unhashable tool name: " + it->dump());
}

bool has_name(const Json& entry) {
  if (!entry.is_object()) return false;
  const auto it = entry.find("name");
  if (it == entry.end()) return false;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  // Any other truthy scalar counts as a name too; it simply never equals a default's name.
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return false;
}

}  // namespace

const Json& default_config() {
  static const Json defaults = build_defaults();
  return defaults;
}

ConfigLoader::ConfigLoader(std::string home, std::ostream* messages)
    : home_(home),
      dir_(home + "/.zorvane"),
      file_(dir_ + "/config.json"),
      messages_(messages ? messages : &std::cout),
      current_(std::make_shared<const Json>(default_config())) {
  ensure_config_exists();
  load();
}

void ConfigLoader::ensure_config_exists() {
  std::error_code ec;
  if (!std::filesystem::exists(dir_, ec)) {
    std::filesystem::create_directories(dir_, ec);
    if (ec) {
      // The store keeps working with the defaults; the file simply cannot be created below.
    }
  }
  if (std::filesystem::exists(file_, ec)) return;
  std::ofstream out(file_, std::ios::binary | std::ios::trunc);
  if (out) out << json_pretty(default_config());
  if (out) out.flush();
  if (!out) {
    const std::string reason = errno ? std::strerror(errno) : "write failed";
    *messages_ << "Warning: Failed to create default config: [Errno " << errno << "] " << reason << ": '" << file_
               << "'" << std::endl;
  }
}

void ConfigLoader::load() {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return;
  std::shared_ptr<const Json> next;
  try {
    std::string error;
    const auto content = files::read_small_file(file_, kMaxConfigBytes, &error);
    if (!content) throw std::runtime_error(error);
    const auto parsed = json_parse(*content);
    if (!parsed) throw std::runtime_error("invalid JSON in " + file_);
    if (!parsed->is_object()) throw std::runtime_error("top level of " + file_ + " is not an object");
    Json merged = default_config();
    deep_merge(merged, *parsed);
    next = std::make_shared<const Json>(std::move(merged));
  } catch (const std::exception& e) {
    *messages_ << "Error loading config: " << e.what() << ". Using defaults." << std::endl;
    next = std::make_shared<const Json>(default_config());
  }
  std::lock_guard lock(mutex_);
  current_ = std::move(next);
}

std::shared_ptr<const Json> ConfigLoader::snapshot() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::optional<Json> ConfigLoader::find(std::string_view path) const {
  const auto root = snapshot();
  if (path.empty()) return *root;
  const Json* node = root.get();
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    const std::string key(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!node->is_object()) return std::nullopt;
    const auto it = node->find(key);
    if (it == node->end()) return std::nullopt;
    node = &*it;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return *node;
}

Json ConfigLoader::get(std::string_view path, const Json& fallback) const {
  auto found = find(path);
  return found ? std::move(*found) : fallback;
}

void ConfigLoader::deep_merge(Json& base, const Json& update) {
  for (const auto& [key, value] : update.items()) {
    auto it = base.find(key);
    if (value.is_object() && it != base.end() && it->is_object()) {
      deep_merge(*it, value);
    } else if (key == "tools" && it != base.end() && it->is_array() && value.is_array()) {
      *it = merge_tools_list(*it, value);
    } else {
      base[key] = value;
    }
  }
}

Json ConfigLoader::merge_tools_list(const Json& default_tools, const Json& user_tools) {
  std::vector<std::pair<std::string, const Json*>> by_name;  // later duplicates win
  for (const auto& entry : default_tools) {
    if (!entry.is_object() || !has_name(entry) || !entry["name"].is_string()) continue;
    const auto& name = entry["name"].get_ref<const std::string&>();
    bool replaced = false;
    for (auto& [known, ptr] : by_name) {
      if (known == name) {
        ptr = &entry;
        replaced = true;
      }
    }
    if (!replaced) by_name.emplace_back(name, &entry);
  }
  auto default_for = [&](const Json& entry) -> const Json* {
    if (!entry.is_object()) return nullptr;
    const auto it = entry.find("name");
    if (it == entry.end() || !it->is_string()) return nullptr;
    for (const auto& [known, ptr] : by_name)
      if (known == it->get_ref<const std::string&>()) return ptr;
    return nullptr;
  };

  Json result = Json::array();
  std::vector<Json> user_names;
  for (const auto& entry : user_tools) {
    check_name_usable(entry);
    if (entry.is_object() && entry.contains("name")) user_names.push_back(entry["name"]);
    if (const Json* def = default_for(entry)) {
      Json merged = *def;
      Json own = entry;
      const std::string& name = entry["name"].get_ref<const std::string&>();
      for (auto it = own.begin(); it != own.end();) {
        if (is_former_default(name, it.key(), it.value()))
          it = own.erase(it);
        else
          ++it;
      }
      deep_merge(merged, own);
      result.push_back(std::move(merged));
    } else {
      result.push_back(entry);
    }
  }
  for (const auto& entry : default_tools) {
    if (!entry.is_object()) continue;
    const Json name = entry.contains("name") ? entry["name"] : Json();
    bool taken = false;
    for (const auto& user_name : user_names) taken = taken || user_name == name;
    if (!taken) result.push_back(entry);
  }
  return result;
}


}  // namespace zorvane
