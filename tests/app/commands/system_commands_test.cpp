#include "app/commands/system_commands.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <exception>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "core/log/log.hpp"
#include "core/log/logger.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/core/fresh_process.hpp"
#include "tests/error_text.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

using nlohmann::json;

TEST(SystemLang, ReadsTheLocaleAsGettextDoes) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string lang;
  };
  const Case cases[] = {
      {{}, "en"},
      {{{"LANG", "zh_CN.UTF-8"}}, "zh"},
      {{{"LANG", "zh-Hant-TW"}}, "zh"},
      {{{"LANG", "DE-de"}}, "de"},
      {{{"LANG", "es-419"}}, "es"},
      {{{"LANG", "ja_JP.UTF-8"}}, "ja"},
      {{{"LANG", "fr_FR.UTF-8"}}, "en"},
      {{{"LANG", "pt_BR"}}, "en"},
      {{{"LANG", "en_GB.UTF-8"}}, "en"},
      {{{"LANG", "z"}}, "en"},
      {{{"LANG", "C"}}, "en"},
      {{{"LANG", "C.UTF-8"}}, "en"},
      {{{"LANG", "POSIX"}}, "en"},
      // The first one set of LC_ALL, LC_MESSAGES and LANG is the locale.
      {{{"LC_ALL", "de_DE.UTF-8"}, {"LC_MESSAGES", "ja_JP"}, {"LANG", "zh_CN"}}, "de"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "ja_JP"}, {"LANG", "zh_CN"}}, "ja"},
      // LANGUAGE comes first, its first entry, unless the locale is C.
      {{{"LANGUAGE", "es:de"}, {"LANG", "en_US.UTF-8"}}, "es"},
      {{{"LANGUAGE", ":de"}, {"LANG", "zh_CN.UTF-8"}}, "zh"},
      {{{"LANGUAGE", "es"}, {"LANG", "C"}}, "en"},
      {{{"LANGUAGE", "es"}}, "en"},
      {{{"LANGUAGE", "es"}, {"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE"}}, "en"},
  };
  for (const Case& c : cases) {
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    std::string vars;
    for (const auto& [k, v] : c.env)
      vars += k + "=" + v + " ";
    EXPECT_EQ(system_lang(env), c.lang) << vars;
  }
}

class SystemCommands : public CommandTest {};

TEST_F(SystemCommands, GetSystemLangUsesTheCommandEnvironment) {
  env_vars["LANG"] = "de_AT.UTF-8";
  EXPECT_EQ(ok("get_system_lang"), "de");
}

bool gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SpawnDetached, ReapsTheChildAndReportsAMissingProgram) {
  const pid_t pid = spawn_detached("true", {"/tmp"});
  // A zombie would still answer kill(pid, 0); only a reaped child is gone.
  EXPECT_TRUE(gone(pid));
  // No shell: the argument is one argument, however it reads.
  TempDir dir;
  const fs::path marker = dir.path() / "marker";
  const pid_t touch =
      spawn_detached("touch", {(dir.path() / "a; touch ").string() + marker.string()});
  EXPECT_TRUE(gone(touch));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(error_text([] { spawn_detached("/nonexistent/xdg-open", {"/tmp"}); }),
            "No such file or directory (os error 2)");
}

TEST(OpenLogFolder, WithoutLoggingAnswersFalse) {
  EXPECT_FALSE(open_log_folder(std::nullopt, "true"));
}

// The process logger records its folder once, so these run in a fresh process each.
TEST(OpenLogFolder, RecreatesTheFolderAndLogsTheOutcome) {
  run_in_fresh_process([] {
    TempDir data;
    init_logging(data.path());
    const auto folder = recorded_log_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, data.path() / "logs");
    // The writer holds today's file open by now, as in a running program.
    process_logger().flush();
    fs::remove_all(*folder);
    EXPECT_TRUE(open_log_folder(folder, "true"));
    EXPECT_TRUE(fs::is_directory(*folder));
    EXPECT_FALSE(open_log_folder(folder, "/nonexistent/opener"));
    process_logger().flush();
    std::string log;
    for (const std::string& line : get_logs())
      log += line + "\n";
    EXPECT_NE(log.find(" INFO kestrane_core::logging: open_log_dir: revealed " + folder->string() +
                       " via true"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("ERROR kestrane_core::logging: open_log_dir: spawn /nonexistent/opener for " +
                 folder->string() + " failed: No such file or directory (os error 2)"),
        std::string::npos)
        << log;
  });
}

TEST_F(SystemCommands, GetLogsReadsTodaysFile) {
  // Without logging set up in this process's logger the list is empty; the reading itself is
  // the logger's and tested there.
  run_in_fresh_process([this] {
    EXPECT_EQ(ok("get_logs").dump(), "[]");
    EXPECT_EQ(ok("open_log_dir"), false);
    init_logging(data());
    log_line("INFO", "first");
    log_line("INFO", "second");
    process_logger().flush();
    const auto two = ok("get_logs", {{"lines", 2}});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_TRUE(two[0].get<std::string>().ends_with(" INFO kestrane_core::logging: first"));
    EXPECT_TRUE(two[1].get<std::string>().ends_with(" INFO kestrane_core::logging: second"));
    EXPECT_EQ(ok("get_logs", {{"lines", 0}}).dump(), "[]");
    EXPECT_EQ(ok("get_logs").size(), 3u);  // with the start line
  });
}

}  // namespace
}  // namespace tw
