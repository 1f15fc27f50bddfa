/*
 * Runs the settings code against real files in a temporary folder, from turning any text into a
 * supported code to rewriting the record on disk. The store tests share one pattern: prepare the
 * file or its folder, build a SettingsStore on that path, call it, then compare the returned
 * value, the bytes on disk and the boot log. Since a store loads its file once, the starting
 * content must be in place before the first call on it. The later tests make reads and writes
 * fail, put a symbolic link at the path and race two threads.
 */
#include "panel/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "common/boot_log.h"
#include "common/test_support.h"

namespace zorvane::panel {
namespace {

using testing::TempDir;

class SettingsTest : public ::testing::Test {
 protected:
  // The boot log path is set through a free function, not through the store, so it has to be
  // pointed into this test's folder before a store can log. TearDown unsets it while `dir` still
  // exists, because the members are destroyed only after TearDown.
  void SetUp() override { set_boot_log_path(dir.file("boot.log")); }
  void TearDown() override { set_boot_log_path(std::nullopt); }

  // Only names the path; neither the file nor its folders exist until a test or a store makes
  // them.
  std::string settings_path() const { return dir.file("support/Zorvane/settings.json"); }
  std::string write_settings(const std::string& content) const {
    std::filesystem::create_directories(dir.file("support/Zorvane"));
    const std::string p = settings_path();
    // The stream is a temporary, closed at the end of this statement, so the content is in the
    // file before a store opens it.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p;
  }
  std::string boot_log() const { return testing::read_file(dir.file("boot.log")); }

  TempDir dir;
};

TEST(NormalizeLanguage, AcceptedFormsInAnyCaseAndSpacing) {
  // Only the listed spellings map to a code; there is no fallback by prefix, so "en-GB" and
  // "english" give zh-CN, not en-US. The last row has an ideographic space (U+3000) on both sides,
  // so the trimming has to know more than ASCII white space.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"zh-CN", "zh-CN"},   {"en-US", "en-US"},       {" EN_US ", "en-US"},  {"EN-us", "en-US"},
      {"en", "en-US"},      {"\ten\n", "en-US"},      {"zh", "zh-CN"},       {"ZH-Hans", "zh-CN"},
      {"zh_hans", "zh-CN"}, {"zh-cn", "zh-CN"},       {"en-GB", "zh-CN"},    {"fr-FR", "zh-CN"},
      {"", "zh-CN"},        {"   ", "zh-CN"},         {"english", "zh-CN"},  {"\u3000en-US\u3000", "en-US"},
  };
  for (const auto& c : cases) EXPECT_EQ(_normalize_language(c.in), c.out) << "[" << c.in << "]";
}

TEST(NormalizeLanguage, ValuesThatAreNotText) {
  EXPECT_EQ(_normalize_language_value(Json()), "zh-CN");
  EXPECT_EQ(_normalize_language_value(Json(false)), "zh-CN");
  EXPECT_EQ(_normalize_language_value(Json(7)), "zh-CN");
  // A list is not searched for a usable code: the kind of the value decides, although the only
  // element is supported.
  EXPECT_EQ(_normalize_language_value(Json::array({"en-US"})), "zh-CN");
  EXPECT_EQ(_normalize_language_value(Json("en_US")), "en-US");
}

TEST(SettingsPath, FollowsTheConfigurationHome) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(xdg, nullptr);
  EXPECT_EQ(settings_file_path(), std::string(xdg) + "/Zorvane/settings.json");
  // A copy is needed here, since the pointer from getenv may be invalid once the variable is unset
  // or changed. The checks after it are EXPECT, so that a failed one still reaches the line that
  // restores the variable for later tests.
  const std::string saved = xdg;
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(settings_file_path(), std::string(std::getenv("HOME")) + "/.config/Zorvane/settings.json");
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  EXPECT_EQ(settings_file_path(), std::string(std::getenv("HOME")) + "/.config/Zorvane/settings.json");
  ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

// A missing file is the normal first run, not a read failure: nothing is logged, and asking for
// the settings must not create the file.
TEST_F(SettingsTest, MissingFileGivesDefaultsSilentlyAndWritesNothing) {
  SettingsStore store(settings_path());
  EXPECT_EQ(json_line(store.get_app_settings()), R"({"language": "zh-CN"})");
  EXPECT_EQ(store.get_current_language(), "zh-CN");
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  EXPECT_EQ(boot_log(), "");
}

TEST_F(SettingsTest, WrittenFileHasTheExactFormAndFolders) {
  SettingsStore store(settings_path());
  EXPECT_EQ(store.set_current_language("en_us"), "en-US");
  // The exact bytes are compared: two spaces of indent and no line feed after the closing brace.
  // The folders were missing before the call, so the write has also created them.
  EXPECT_EQ(testing::read_file(settings_path()), "{\n  \"language\": \"en-US\"\n}");
  EXPECT_EQ(store.get_current_language(), "en-US");
  EXPECT_EQ(boot_log(), "");
  // No temporary file is left beside it.
  std::size_t entries = 0;
  // Counting all entries, instead of looking for one name, catches a leftover whatever it is
  // called.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.file("support/Zorvane"))) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsTest, UnsupportedStoredCodeReadsAsDefaultAndOtherKeysAreKept) {
  write_settings(R"({"theme": {"dark": true}, "language": "fr-FR", "名字": "值"})");
  SettingsStore store(settings_path());
  // "language" moves to the front although the file has it second, while the other keys keep their
  // order. The unsupported "fr-FR" is replaced in the record handed out, and nothing is logged for
  // it.
  EXPECT_EQ(json_line(store.get_app_settings()), R"({"language": "zh-CN", "theme": {"dark": true}, "名字": "值"})");
  store.set_current_language("en-US");
  EXPECT_EQ(testing::read_file(settings_path()),
            "{\n  \"language\": \"en-US\",\n  \"theme\": {\n    \"dark\": true\n  },\n  \"名字\": \"值\"\n}");
  EXPECT_EQ(boot_log(), "");
}

TEST_F(SettingsTest, FileIsReadOncePerStore) {
  write_settings(R"({"language": "en-US"})");
  SettingsStore store(settings_path());
  EXPECT_EQ(store.get_current_language(), "en-US");
  // An edit from outside after the first load: the same store keeps answering en-US from its
  // cache, and only a new store sees zh-CN.
  write_settings(R"({"language": "zh-CN"})");
  EXPECT_EQ(store.get_current_language(), "en-US");
  EXPECT_EQ(SettingsStore(settings_path()).get_current_language(), "zh-CN");
}

TEST_F(SettingsTest, CallersGetCopies) {
  SettingsStore store(settings_path());
  Json copy = store.get_app_settings();
  // If the getter handed out the cached record itself, this assignment would change the language
  // without the lock and without a write.
  copy["language"] = "en-US";
  EXPECT_EQ(store.get_current_language(), "zh-CN");
}

TEST_F(SettingsTest, BrokenFilesGiveDefaultsAndOneBootLogLine) {
  const struct {
    const char* name;
    std::string content;
    bool logged;
  } cases[] = {
      {"invalid UTF-8", std::string("{\"language\": \"en-US\xff\"}"), true},
      {"invalid JSON", "{\"language\": ", true},
      {"empty file", "", true},
      {"deep nesting", std::string(100000, '['), true},
      {"valid but over 1 MiB", R"({"language": "en-US", "pad": ")" + std::string(1u << 20, 'x') + "\"}", true},
      {"JSON array", R"(["en-US"])", false},
      {"number language", R"({"language": 5})", false},
      {"null language", R"({"language": null})", false},
      {"JSON string", R"("en-US")", false},
  };
  for (const auto& c : cases) {
    // The log is removed for each case, so that the line count below belongs to this case alone.
    std::filesystem::remove(dir.file("boot.log"));
    write_settings(c.content);
    SettingsStore store(settings_path());
    EXPECT_EQ(json_line(store.get_app_settings()), R"({"language": "zh-CN"})") << c.name;
    const std::string log = boot_log();
    if (c.logged) {
      EXPECT_NE(log.find("] 读取设置失败: "), std::string::npos) << c.name << ": " << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.name;
    } else {
      EXPECT_EQ(log, "") << c.name;
    }
    // The broken file stays until the first change replaces it with "language" alone.
    EXPECT_EQ(testing::read_file(settings_path()), c.content) << c.name;
    store.set_current_language("en-US");
    // The large file had a valid "pad" key, yet it is gone too: a failed load caches the bare
    // default record, and the change writes that record.
    EXPECT_EQ(testing::read_file(settings_path()), "{\n  \"language\": \"en-US\"\n}") << c.name;
  }
}

TEST_F(SettingsTest, ADirectoryInPlaceOfTheFileIsAReadFailure) {
  // Something exists at the path but cannot be read as a file, so unlike a missing file it is
  // logged.
  std::filesystem::create_directories(settings_path());
  SettingsStore store(settings_path());
  EXPECT_EQ(store.get_current_language(), "zh-CN");
  EXPECT_NE(boot_log().find("读取设置失败: "), std::string::npos);
}

TEST_F(SettingsTest, UnwritableFolderKeepsTheChangeInMemoryAndLogs) {
  // A plain file where the folder should be cannot be made a folder, even by root.
  std::filesystem::create_directories(dir.file("support"));
  std::ofstream(dir.file("support/Zorvane")) << "x";
  SettingsStore store(settings_path());
  // The code applied is returned even when the write fails; the failure shows only in the log.
  EXPECT_EQ(store.set_current_language("en-US"), "en-US");
  EXPECT_EQ(store.get_current_language(), "en-US");
  EXPECT_NE(boot_log().find("] 写入设置失败: "), std::string::npos) << boot_log();
}

TEST_F(SettingsTest, FailedWriteLeavesTheOldFileWhole) {
  // The folder is made read-only next, while the file keeps its own mode. No temporary file can
  // then be created beside it, and the old content must survive because the write does not fall
  // back to changing the file in place.
  const std::string path = write_settings("{\n  \"language\": \"en-US\"\n}");
  ::chmod(dir.file("support/Zorvane").c_str(), 0555);
  // Root writes into read-only folders: write from a child that has given up its privileges, with
  // a boot log it may create.
  const bool root = ::geteuid() == 0;
  if (root) {
    std::filesystem::create_directories(dir.file("open"));
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(dir.file("support").c_str(), 0755);
    ::chmod(dir.file("open").c_str(), 0777);
    // Set before the fork, so that the child inherits the path; the folder "open" is writable for
    // the user the child changes to.
    set_boot_log_path(dir.file("open/boot.log"));
  }
  // Gives an exit status, 0 when the change took effect in memory, so that the same check can run
  // in this process or in a child.
  auto change = [&path] {
    SettingsStore store(path);
    return store.set_current_language("zh-CN") == "zh-CN" && store.get_current_language() == "zh-CN" ? 0 : 1;
  };
  if (root) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first, since a process that has given up root may no longer change it.
      // Status 90 tells a failed drop from the 1 of a failed check. The child leaves through
      // _exit, so it runs no destructors and cannot delete the temporary folder its parent still
      // uses.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
      ::_exit(change());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  } else {
    EXPECT_EQ(change(), 0);
  }
  ::chmod(dir.file("support/Zorvane").c_str(), 0700);
  EXPECT_EQ(testing::read_file(path), "{\n  \"language\": \"en-US\"\n}");
  const std::string log = testing::read_file(root ? dir.file("open/boot.log") : dir.file("boot.log"));
  EXPECT_NE(log.find("写入设置失败: "), std::string::npos) << log;
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.file("support/Zorvane"))) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

TEST_F(SettingsTest, ASymbolicLinkedFileStaysALink) {
  std::filesystem::create_directories(dir.file("support/Zorvane"));
  const std::string real = dir.write("real-settings.json", R"({"language": "zh-CN", "x": 1})");
  std::filesystem::create_symlink(real, settings_path());
  SettingsStore store(settings_path());
  store.set_current_language("en-US");
  // Renaming a new file onto the link would have replaced it; the write has to land in the file
  // the link points to, with the other key "x" kept.
  EXPECT_TRUE(std::filesystem::is_symlink(settings_path()));
  EXPECT_EQ(testing::read_file(real), "{\n  \"language\": \"en-US\",\n  \"x\": 1\n}");
}

TEST_F(SettingsTest, RacingChangesEndWithTheSameValueInCacheAndFile) {
  SettingsStore store(settings_path());
  for (int round = 0; round < 20; ++round) {
    std::thread a([&] { store.set_current_language("en-US"); });
    std::thread b([&] { store.set_current_language("zh-CN"); });
    a.join();
    b.join();
    const std::string cached = store.get_current_language();
    // Either thread may come last, so the expected text is built from the cached value. The two
    // agree because a change updates cache and file under one lock; with the write outside it, one
    // thread could win the cache and the other the file.
    EXPECT_EQ(testing::read_file(settings_path()), "{\n  \"language\": \"" + cached + "\"\n}");
  }
}

}  // namespace
}  // namespace zorvane::panel
