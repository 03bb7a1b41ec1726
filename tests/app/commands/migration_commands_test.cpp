/*
 * Runs migrate_legacy_tasks on configuration files that still hold their tasks in [[tasks]]
 * tables. After each call the tests compare the report with what is on disk: the task folders, the
 * rewritten configuration and its .bak copy.
 */
#include "app/commands/migration_commands.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "base/file_io.hpp"
#include "tests/app/commands/command_fixture.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

// The raw string begins with a line break, which the backup must keep, since it is compared byte
// for byte.
constexpr const char* kLegacy = R"(
[general]
workers = 3
notify_default = false

[[tasks]]
name = "photos"
watch = "/w"
)";

class MigrationCommand : public CommandTest {};

TEST_F(MigrationCommand, MigratesAndRewritesTheConfiguration) {
  fs::create_directories(data());
  write_file(data() / "kestrane.toml", kLegacy);
  // An argument the command does not know is no error.
  const auto report = ok("migrate_legacy_tasks", {{"ignored", 1}});
  EXPECT_EQ(report.dump(), R"({"migrated":["photos"],"skipped":[]})");
  EXPECT_TRUE(fs::is_directory(data() / "tasks" / "photos"));
  EXPECT_EQ(read_file(data() / "kestrane.toml.bak"), kLegacy);
  // The rewrite keeps the general table and its values, and drops the legacy task along with the
  // blank lines.
  EXPECT_EQ(read_file(data() / "kestrane.toml"),
            "[general]\nworkers = 3\nnotify_default = false\n");

  // The legacy tasks are gone from the file, so a second call finds none.
  EXPECT_EQ(ok("migrate_legacy_tasks").dump(), R"({"migrated":[],"skipped":[]})");
}

TEST_F(MigrationCommand, SkipsAnExistingFolderAndKeepsTheFile) {
  fs::create_directories(data() / "tasks" / "photos");
  write_file(data() / "kestrane.toml", kLegacy);
  // The reason says that a task folder of this name exists and is not overwritten. With nothing
  // migrated the configuration stays as it was, so the legacy task is not lost, and no backup is
  // made.
  EXPECT_EQ(ok("migrate_legacy_tasks").dump(),
            R"({"migrated":[],"skipped":["photos（同名任务目录已存在，不覆盖）"]})");
  EXPECT_EQ(read_file(data() / "kestrane.toml"), kLegacy);
  EXPECT_FALSE(fs::exists(data() / "kestrane.toml.bak"));
}

TEST_F(MigrationCommand, ReadsTheFileKestraneConfigNames) {
  fs::create_directories(root() / "cfg");
  write_file(root() / "cfg" / "other.toml", kLegacy);
  // The variable redirects reading, rewriting and backup alike; the default path in the data
  // directory is not created.
  env_vars["KESTRANE_CONFIG"] = (root() / "cfg" / "other.toml").string();
  EXPECT_EQ(ok("migrate_legacy_tasks").dump(), R"({"migrated":["photos"],"skipped":[]})");
  EXPECT_EQ(read_file(root() / "cfg" / "other.toml.bak"), kLegacy);
  EXPECT_FALSE(fs::exists(data() / "kestrane.toml"));
}

TEST_F(MigrationCommand, Failures) {
  // A missing configuration is a failure for this command, unlike one without legacy tasks, which
  // gives an empty report.
  EXPECT_EQ(failure("migrate_legacy_tasks"),
            "读取配置失败: " + (data() / "kestrane.toml").string() +
                ": No such file or directory (os error 2)");
  fs::create_directories(data());
  write_file(data() / "kestrane.toml", "[general\n");
  EXPECT_TRUE(failure("migrate_legacy_tasks")
                  .starts_with("配置解析失败: " + (data() / "kestrane.toml").string() + ": "));
  // Only a general table: nothing created.
  write_file(data() / "kestrane.toml", "[general]\nworkers = 2\n");
  EXPECT_EQ(ok("migrate_legacy_tasks").dump(), R"({"migrated":[],"skipped":[]})");
  EXPECT_FALSE(fs::exists(data() / "tasks"));
  EXPECT_FALSE(fs::exists(data() / "kestrane.toml.bak"));
}

}  // namespace
}  // namespace tw
