// analyze_log on Codex logs whose last 30 lines are all JSON events, with the Codex stage
// installed: a `codex exec --json` stream, an app-server stream whose newest notifications are
// unlisted deltas (the official parser walks back through all of them), and a stream that no
// parser decides (every parser walks every line). Each with the screen reader (the default) and
// with tail lines. Then the stage on its own, with lines it has seen and with new ones.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/config_loader.h"
#include "monitor/analyzer.h"
#include "parsers/codex_structured_status.h"
#include "parsers/codex_verdict_cache.h"

namespace {

using zorvane::Json;
using zorvane::monitor::Analyzer;
using zorvane::monitor::AnalyzerSettings;

// mkdtemp replaces the six X characters inside the string itself, so dir must stay a modifiable
// copy of the template. A failure aborts, because the homes and logs of this benchmark are all
// created under this folder.
std::string make_dir() {
  std::string dir = (std::filesystem::temp_directory_path() / "zorvane-codex-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  return dir;
}

// The folder is made on the first call and kept for the process, so both setups and the three logs
// share it.
const std::string& bench_dir() {
  static const std::string dir = make_dir();
  return dir;
}

// 40 lines of ordinary output, then 30 JSON event lines.
std::string codex_log(const std::string& (*event)(int)) {
  std::string out = "--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\r\n";
  for (int i = 0; i < 40; ++i) out += "\x1b[2m•\x1b[0m Ran cargo test -p core -- --nocapture " + std::to_string(i) + "\r\n";
  // The events come last, so they are the 30 newest lines. Each one is copied into out before the
  // next call to event, which overwrites the string it returned.
  for (int i = 0; i < 30; ++i) out += event(i) + "\r\n";
  return out;
}

// Returns a reference to one static string that the next call overwrites, so a caller must copy
// the line before asking for another. The item id comes from i, so a started item and the
// completed one after it have different ids: item_0 starts, item_1 completes.
const std::string& exec_event(int i) {
  static std::string line;
  switch (i % 5) {
    case 0:
      // The first raw string ends inside the open JSON quote of the id and the second begins by
      // closing it, so i = 5 gives "id":"item_5".
      line = R"({"type":"item.started","item":{"id":"item_)" + std::to_string(i) +
             R"(","type":"command_execution","command":"bash -lc 'make test'","status":"in_progress"}})";
      break;
    case 1:
      line = R"({"type":"item.completed","item":{"id":"item_)" + std::to_string(i) +
             R"(","type":"command_execution","command":"bash -lc 'make test'","exit_code":0}})";
      break;
    case 2:
      line = R"({"type":"item.completed","item":{"id":"item_)" + std::to_string(i) +
             R"(","type":"reasoning","text":"**Checking the failing test**"}})";
      break;
    case 3:
      line = R"({"type":"item.completed","item":{"id":"item_)" + std::to_string(i) +
             R"(","type":"agent_message","text":"The parser now keeps the key order."}})";
      break;
    // Reached when i % 5 is 4. The last of 30 events has i = 29, so the exec stream ends with a
    // completed turn.
    default:
      line = R"({"type":"turn.completed","usage":{"input_tokens":24763,"cached_input_tokens":24448,"output_tokens":122}})";
  }
  return line;
}

// Only event 0 starts the item; events 1 to 29 are deltas of it. A search from the newest line
// passes 29 deltas before it meets the start. The returned string is reused by each call, as in
// exec_event.
const std::string& app_server_event(int i) {
  static std::string line;
  if (i == 0) {
    line = R"(data: {"jsonrpc":"2.0","method":"item/started","params":{"turnId":"0","item":{"type":"agentMessage","id":"m"}}})";
  } else {
    line = R"(data: {"jsonrpc":"2.0","method":"item/agentMessage/delta","params":{"itemId":"m","delta":"word )" +
           std::to_string(i) + R"( of the reply"}})";
  }
  return line;
}

// The number goes into both the id and the message, so the 30 lines differ from one another.
const std::string& undecided_event(int i) {
  static std::string line;
  line = R"({"type":"agent_message","id":"msg_)" + std::to_string(i) +
         R"(","message":"Here is part )" + std::to_string(i) + R"( of a long explanation, with no state word"})";
  return line;
}

// Member order matters: members are destroyed in reverse, so the analyzer goes before the store
// its stage was built from, and the store before the stream whose address it was given.
struct Setup {
  std::ostringstream messages;
  std::unique_ptr<zorvane::ConfigLoader> store;
  std::unique_ptr<Analyzer> analyzer;
};

// Builds one Setup for each reader mode on first use and returns the same one afterwards, so an
// analyzer keeps its state across repetitions.
Setup& setup(bool screen_reader) {
  static std::map<bool, std::unique_ptr<Setup>> setups;
  auto& s = setups[screen_reader];
  if (!s) {
    s = std::make_unique<Setup>();
    const std::string home = bench_dir() + (screen_reader ? "/home-screen" : "/home-tail");
    std::filesystem::create_directories(home);
    s->store = std::make_unique<zorvane::ConfigLoader>(home, &s->messages);
    // The analyzer's settings come from the defaults with only the reader switch changed, while
    // the stage is built from the store opened on this mode's own home.
    Json config = zorvane::default_config();
    config["core"]["screen_reader"] = screen_reader;
    s->analyzer = std::make_unique<Analyzer>(AnalyzerSettings::from_json(config));
    s->analyzer->set_codex_stage(zorvane::parsers::codex_structured_stage(*s->store));
  }
  return *s;
}

// Writes the log for a key once; later calls, from either reader mode, get the same file.
// References into a std::map survive later insertions, so the returned path stays valid.
const std::string& log_path(const std::string& key) {
  static std::map<std::string, std::string> paths;
  auto it = paths.find(key);
  if (it != paths.end()) return it->second;
  const std::string path = bench_dir() + "/codex_1736000000_4244_" + key + ".log";
  const std::string content = key == "exec"         ? codex_log(&exec_event)
                              : key == "app_server" ? codex_log(&app_server_event)
                                                    : codex_log(&undecided_event);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is handed out.
  std::ofstream(path, std::ios::binary) << content;
  return paths.emplace(key, path).first->second;
}

void BM_CodexAnalyzeLog(benchmark::State& state, const std::string& key, bool screen_reader) {
  Analyzer& analyzer = *setup(screen_reader).analyzer;
  const std::string& path = log_path(key);
  // This untimed call supplies the label, which shows the verdict being measured, and means the
  // timed calls repeat an analysis of a file that has not changed since.
  const auto first = analyzer.analyze_log(path);
  state.SetLabel(std::string(status_name(first.status)) + " " + first.message);
  for (auto _ : state) benchmark::DoNotOptimize(analyzer.analyze_log(path));
}

// The stage alone over the 30 event lines, with lines it has seen before (warm) and with lines it
// has never seen (cold: a log label that changes on every call goes in front of each event).
void BM_CodexStage(benchmark::State& state, const std::string& (*event)(int), bool cold) {
  std::vector<std::string> lines;
  for (int i = 0; i < 30; ++i) lines.push_back(event(i) + "\n");
  std::vector<std::string> waiting;
  for (const auto& p : zorvane::default_config()["rules"]["common"]["waiting"]) waiting.push_back(p.get<std::string>());
  const std::string last_line = "• Ran cargo test";
  const zorvane::parsers::CodexRuntimeFlags flags;
  // Lives outside the loop: a warm run meets new lines only in its first iteration, and each run
  // starts with an empty cache.
  zorvane::parsers::CodexVerdictCache cache;  // as a stage keeps its own
  // Kept between iterations so that assign can reuse the strings' storage.
  std::vector<std::string> labelled(lines.size());
  std::uint64_t call = 0;
  for (auto _ : state) {
    const std::vector<std::string>* input = &lines;
    if (cold) {
      // Counting up gives each iteration its own prefix, "[1] " then "[2] ", so no labelled line
      // repeats within a run. Building the 30 labelled lines is part of the cold time.
      ++call;
      std::string label = "[";
      label.append(std::to_string(call)).append("] ");
      for (std::size_t i = 0; i < lines.size(); ++i) labelled[i].assign(label).append(lines[i]);
      input = &labelled;
    }
    benchmark::DoNotOptimize(
        zorvane::parsers::_analyze_codex_structured_status(*input, waiting, last_line, flags, cache));
  }
}

// The initializer runs before main, so the benchmarks are registered by the time the library looks
// for them; the value itself carries nothing. Three streams, each cold and warm, and three logs,
// each with both readers, make twelve.
const int kRegistered = [] {
  const std::pair<const char*, const std::string& (*)(int)> streams[] = {
      {"exec", &exec_event}, {"app_server", &app_server_event}, {"undecided", &undecided_event}};
  for (const auto& [name, event] : streams) {
    for (const bool cold : {false, true}) {
      benchmark::RegisterBenchmark((std::string("codex_stage/") + name + (cold ? "/cold" : "/warm")).c_str(),
                                   BM_CodexStage, event, cold)
          ->Unit(benchmark::kMicrosecond)
          ->Repetitions(10)
          ->ReportAggregatesOnly(true);
    }
  }
  for (const char* key : {"exec", "app_server", "undecided"}) {
    for (const bool screen : {true, false}) {
      benchmark::RegisterBenchmark((std::string("codex_analyze_log/") + key + (screen ? "/screen" : "/tail")).c_str(),
                                   BM_CodexAnalyzeLog, std::string(key), screen)
          ->Unit(benchmark::kMicrosecond)
          ->Repetitions(10)
          ->ReportAggregatesOnly(true);
    }
  }
  return 0;
}();

}  // namespace
