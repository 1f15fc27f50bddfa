// analyze_log on representative session logs, next to the bare I/O floor of the same file: open,
// stat, read the last 4096 bytes and the first line, close.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "config/config_loader.h"
#include "monitor/analyzer.h"
#include "monitor/screen_reader.h"

namespace {

using zorvane::monitor::Analyzer;
using zorvane::monitor::AnalyzerSettings;

std::string repeat_lines(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line + " " + std::to_string(i) + "\r\n";
  return out;
}

// Builds the corpus once, in a folder of its own under the temporary directory.
const std::map<std::string, std::string>& corpus() {
  static const std::map<std::string, std::string> files = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "zorvane-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    std::map<std::string, std::string> made;
    auto write = [&](const std::string& key, const std::string& name, const std::string& content) {
      const std::string path = dir + "/" + name;
      std::ofstream(path, std::ios::binary) << content;
      made[key] = path;
    };
    const std::string claude_head = "--- MONITOR_START: claude | 2025-01-01 10:00:00 ---\n--- MONITOR_META tty: ttys003 ---\n";
    write("claude_prompt", "claude_1736000000_4242_a1.log",
          claude_head + repeat_lines("\x1b[38;5;174m⏺\x1b[39m Reading src/main.cc and planning the edit", 60) +
              "\x1b[1mDo you want to make this edit to main.cc?\x1b[0m\r\n\x1b[36m❯ 1. Yes\x1b[0m\r\n"
              "  2. Yes, and don't ask again this session\r\n  3. No, and tell Claude what to do differently (esc)\r\n");
    write("claude_summary", "claude_1736000000_4243_a2.log",
          claude_head + repeat_lines("Updated the parser and its tests", 60) +
              "Total cost:            $0.1234\r\nTotal duration (API):  1m 2.3s\r\n"
              "Total duration (wall): 3m 4.5s\r\nTotal code changes:    42 lines added, 7 lines removed\r\n"
              "Usage by model:\r\n    claude-sonnet:  12.3k input, 2.1k output\r\n");
    write("codex", "codex_1736000000_4244_a3.log",
          "--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\n" +
              repeat_lines("\x1b[2m•\x1b[0m Ran cargo test -p core -- --nocapture", 60) +
              "\x1b[1m• Working\x1b[0m(12s • esc to interrupt)\r\n");
    write("gemini", "gemini_1736000000_4245_a4.log",
          "--- MONITOR_START: gemini | 2025-01-01 10:00:00 ---\n" + repeat_lines("✦ Generating the summary of the module", 60) +
              "Here is what changed.\r\ngemini > ");
    write("maven", "maven_1736000000_4246_a5.log",
          "--- MONITOR_START: mvn | 2025-01-01 10:00:00 ---\n" +
              repeat_lines("[INFO] Compiling 12 source files to /work/target/classes", 80) +
              "[INFO] ------------------------------------------------------------------------\r\n"
              "[INFO] BUILD SUCCESS\r\n[INFO] Total time:  4.321 s\r\n");
    // 100 MB: a long transcript whose end is a prompt, made sparse so it is quick to create.
    const std::string big = dir + "/claude_1736000000_4247_a6.log";
    std::ofstream(big, std::ios::binary) << claude_head;
    if (::truncate(big.c_str(), 100L << 20) != 0) std::abort();
    std::ofstream(big, std::ios::binary | std::ios::app)
        << "\n" << repeat_lines("output", 40) << "Do you want to proceed?\n❯ 1. Yes\n  2. No\n";
    made["big_100mb"] = big;
    return made;
  }();
  return files;
}

Analyzer& analyzer() {
  static Analyzer a(AnalyzerSettings::from_json(zorvane::default_config()));
  return a;
}

void BM_AnalyzeLog(benchmark::State& state, const std::string& key) {
  const std::string& path = corpus().at(key);
  for (auto _ : state) benchmark::DoNotOptimize(analyzer().analyze_log(path));
}

// The same unchanged log read in full each time, as before unchanged logs were reused.
void BM_AnalyzeLogFull(benchmark::State& state, const std::string& key) {
  const std::string& path = corpus().at(key);
  AnalyzerSettings settings = AnalyzerSettings::from_json(zorvane::default_config());
  settings.reuse_unchanged_logs = false;
  Analyzer full(settings);
  for (auto _ : state) benchmark::DoNotOptimize(full.analyze_log(path));
}

// A line appended before each analysis: a session that is writing.
void BM_AnalyzeChangedLog(benchmark::State& state, const std::string& key) {
  const std::string copy = corpus().at(key) + ".appended";
  std::filesystem::copy_file(corpus().at(key), copy, std::filesystem::copy_options::overwrite_existing);
  Analyzer changed(AnalyzerSettings::from_json(zorvane::default_config()));
  const int fd = ::open(copy.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  int n = 0;
  for (auto _ : state) {
    const std::string line = "output line " + std::to_string(n++) + "\r\n";
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    benchmark::DoNotOptimize(changed.analyze_log(copy));
  }
  ::close(fd);
}

// The least any analysis of the file must do.
void BM_IoFloor(benchmark::State& state, const std::string& key) {
  const std::string& path = corpus().at(key);
  char tail[4096];
  char head[512];
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    const off_t offset = st.st_size > 4096 ? st.st_size - 4096 : 0;
    benchmark::DoNotOptimize(::pread(fd, tail, sizeof tail, offset));
    benchmark::DoNotOptimize(::pread(fd, head, sizeof head, 0));
    ::close(fd);
  }
}

// A Codex-like full-screen session: a header, then screens drawn by cursor positioning.
std::string full_screen_chunk(int round, std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) {
    out += "\x1b[" + std::to_string(i % 40 + 1) + ";3H\x1b[K\x1b[2m•\x1b[0m step " + std::to_string(round) + "." +
           std::to_string(i) + " ran cargo test -p core and read the output of the failing test";
  }
  return out;
}

std::string make_screen_log(const std::string& name, std::size_t bytes) {
  const std::string path = std::filesystem::path(corpus().at("codex")).parent_path().string() + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << "--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\n--- MONITOR_META columns: 200 ---\n"
         "--- MONITOR_META lines: 50 ---\n\x1b[?1049h"
      << full_screen_chunk(0, bytes);
  return path;
}

// 4 KB of new output, then the analysis, as a poll after a burst of drawing sees it.
void BM_ScreenIncremental4K(benchmark::State& state) {
  static const std::string path = make_screen_log("codex_1736000000_4250_s1.log", 64 * 1024);
  Analyzer screen_analyzer(AnalyzerSettings::from_json(zorvane::default_config()));
  screen_analyzer.analyze_log(path);
  int round = 1;
  const std::string chunk = full_screen_chunk(round, 4096);
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(path, std::ios::binary | std::ios::app) << chunk;
    state.ResumeTiming();
    benchmark::DoNotOptimize(screen_analyzer.analyze_log(path));
  }
  state.counters["screen_bytes"] = static_cast<double>(screen_analyzer.screen_memory(path));
}

// The same, with the 4 KB written by the session's own descriptor and counted in the time (about
// as much as one line's write): the timer is not paused around each write.
void BM_ScreenIncremental4KWritten(benchmark::State& state) {
  static const std::string path = make_screen_log("codex_1736000000_4254_s4.log", 64 * 1024);
  Analyzer screen_analyzer(AnalyzerSettings::from_json(zorvane::default_config()));
  screen_analyzer.analyze_log(path);
  const std::string chunk = full_screen_chunk(1, 4096);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(fd, chunk.data(), chunk.size()));
    benchmark::DoNotOptimize(screen_analyzer.analyze_log(path));
  }
  ::close(fd);
}

// The same 4 KB fed to a screen and its last 30 lines taken, without the file and the analysis.
void BM_ScreenFeed4K(benchmark::State& state) {
  zorvane::monitor::ScreenReader reader({50, 200});
  reader.feed("\x1b[?1049h" + full_screen_chunk(0, 64 * 1024));
  const std::string chunk = full_screen_chunk(1, 4096);
  for (auto _ : state) {
    reader.feed(chunk);
    benchmark::DoNotOptimize(reader.lines(30));
  }
}

// The floor under both: the emulator alone, set up as the screen sets it up, given the same 4 KB.
void BM_EmulatorAlone4K(benchmark::State& state) {
  VTerm* vt = vterm_new(50, 200);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  static VTermScreenCallbacks callbacks{};
  callbacks.damage = [](VTermRect, void*) { return 1; };
  callbacks.moverect = [](VTermRect, VTermRect, void*) { return 1; };
  callbacks.sb_pushline = [](int, const VTermScreenCell*, void*) { return 1; };
  vterm_screen_set_callbacks(screen, &callbacks, nullptr);
  vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_ROW);
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  const std::string start = "\x1b[?1049h" + full_screen_chunk(0, 64 * 1024);
  vterm_input_write(vt, start.data(), start.size());
  const std::string chunk = full_screen_chunk(1, 4096);
  for (auto _ : state) {
    vterm_input_write(vt, chunk.data(), chunk.size());
    vterm_screen_flush_damage(screen);
  }
  vterm_free(vt);
}

// First sight of a large log: the last 256 KB replayed.
void BM_ScreenFirstSight256K(benchmark::State& state) {
  static const std::string path = make_screen_log("codex_1736000000_4251_s2.log", 1024 * 1024);
  for (auto _ : state) {
    Analyzer fresh(AnalyzerSettings::from_json(zorvane::default_config()));
    benchmark::DoNotOptimize(fresh.analyze_log(path));
    state.counters["screen_bytes"] = static_cast<double>(fresh.screen_memory(path));
  }
}

// Nothing written since the last poll.
void BM_ScreenUnchanged(benchmark::State& state) {
  static const std::string path = make_screen_log("codex_1736000000_4252_s3.log", 64 * 1024);
  Analyzer screen_analyzer(AnalyzerSettings::from_json(zorvane::default_config()));
  screen_analyzer.analyze_log(path);
  for (auto _ : state) benchmark::DoNotOptimize(screen_analyzer.analyze_log(path));
}

// First sight of 260 KB of blank lines (bare line feeds, or carriage return and line feed) in a log
// recorded at the given size, next to 260 KB of text lines: every line scrolls the whole screen.
std::string make_lines_log(const std::string& name, int columns, int rows, const std::string& line) {
  const std::string path = std::filesystem::path(corpus().at("codex")).parent_path().string() + "/" + name;
  std::string body;
  while (body.size() < 260 * 1024) body += line;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << "--- MONITOR_START: codex | 2025-01-01 10:00:00 ---\n--- MONITOR_META columns: " << columns
      << " ---\n--- MONITOR_META lines: " << rows << " ---\nworking\r\n"
      << body << "› ";
  return path;
}

void BM_ScreenFirstSightLines(benchmark::State& state, const std::string& line) {
  const int columns = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  const std::string path = make_lines_log("codex_1736000000_4253_l" + std::to_string(columns) + "x" +
                                              std::to_string(rows) + "_" + std::to_string(line.size()) + ".log",
                                          columns, rows, line);
  for (auto _ : state) {
    Analyzer fresh(AnalyzerSettings::from_json(zorvane::default_config()));
    benchmark::DoNotOptimize(fresh.analyze_log(path));
  }
}

BENCHMARK_CAPTURE(BM_ScreenFirstSightLines, line_feeds, std::string("\n"))
    ->Args({300, 100})->Args({120, 40})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScreenFirstSightLines, blank_lines, std::string("\r\n"))
    ->Args({300, 100})->Args({120, 40})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScreenFirstSightLines, text_lines, std::string("Compiling module 42 of the workspace\r\n"))
    ->Args({300, 100})->Args({120, 40})->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ScreenIncremental4K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScreenIncremental4KWritten)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScreenFeed4K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmulatorAlone4K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScreenFirstSight256K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenUnchanged)->Unit(benchmark::kMicrosecond);

const int kRegistered = [] {
  for (const char* key : {"claude_prompt", "claude_summary", "codex", "gemini", "maven", "big_100mb"}) {
    benchmark::RegisterBenchmark((std::string("analyze_log/") + key).c_str(), BM_AnalyzeLog, std::string(key))
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("io_floor/") + key).c_str(), BM_IoFloor, std::string(key))
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("analyze_log_full/") + key).c_str(), BM_AnalyzeLogFull, std::string(key))
        ->Unit(benchmark::kMicrosecond);
    if (std::string(key) != "big_100mb")
      benchmark::RegisterBenchmark((std::string("analyze_changed_log/") + key).c_str(), BM_AnalyzeChangedLog,
                                   std::string(key))
          ->Unit(benchmark::kMicrosecond);
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
