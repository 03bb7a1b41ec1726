#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "app/commands/asset_scope.hpp"
#include "app/commands/command_host.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/engine_state.hpp"
#include "app/commands/task_activity.hpp"
#include "app/commands/worker_pool.hpp"
#include "app/tray/tray_commands.hpp"
#include "core/store/data_dir.hpp"
#include "tests/temp_dir.hpp"

namespace tw {

// A shell with both pieces of shared state registered and a scope that denies the data
// directory, as the desktop shell sets it up.
class FakeHost : public CommandHost {
 public:
  explicit FakeHost(std::filesystem::path data_dir)
      : config_file(data_dir / "kestrane.toml"), scope_({data_dir}) {}
  AssetScope& asset_scope() override { return scope_; }
  bool has_shared_state(SharedState which) const override { return states_registered; }
  EngineState& engine_state() override { return engine; }
  const std::filesystem::path& registered_config_path() const override { return config_file; }
  TrayMenuHost* tray_menu() override { return tray; }
  std::shared_ptr<TaskActivity> activity() override { return activity_; }

  bool states_registered = true;
  TrayMenuHost* tray = nullptr;
  // None unless a test follows the work.
  std::shared_ptr<TaskActivity> activity_;
  std::filesystem::path config_file;
  // Tests set how engines are started before the first start; a run left over is stopped.
  EngineState engine;

 private:
  AssetScope scope_;
};

class FakeWindow : public PageWindow {};

// A temporary data directory, an environment that points at it, and a dispatcher over every
// command built so far.
class CommandTest : public ::testing::Test {
 protected:
  CommandTest()
      : data_(temp_.path() / "data"),
        host_(data_),
        dispatcher_(page_commands(),
                    CommandContext{host_, pools_, [this](const char* name) { return env(name); }}) {
    env_vars["KESTRANE_DATA_DIR"] = data_.string();
  }

  std::optional<std::string> env(const char* name) const {
    const auto found = env_vars.find(name);
    if (found == env_vars.end()) return std::nullopt;
    return found->second;
  }

  // Dispatches and waits for the answer; nothing when the name was not handled.
  std::optional<Answer> call(const std::string& command,
                             nlohmann::json args = nlohmann::json::object(),
                             std::shared_ptr<PageWindow> window = nullptr) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = promise->get_future();
    PageCall page_call{command, std::move(args), std::move(window),
                       [promise](Answer answer) { promise->set_value(std::move(answer)); }};
    if (!dispatcher_.dispatch(std::move(page_call))) return std::nullopt;
    return answered.get();
  }

  // The success value of a call; fails the test on a rejection.
  nlohmann::ordered_json ok(const std::string& command,
                            nlohmann::json args = nlohmann::json::object()) {
    const auto answer = call(command, std::move(args));
    if (!answer) {
      ADD_FAILURE() << command << " not handled";
      return nullptr;
    }
    EXPECT_TRUE(answer->ok) << command << ": " << answer->text();
    return answer->value;
  }

  // The failure text of a call; fails the test on a success.
  std::string failure(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    const auto answer = call(command, std::move(args));
    if (!answer) {
      ADD_FAILURE() << command << " not handled";
      return "";
    }
    EXPECT_FALSE(answer->ok) << command << ": " << answer->text();
    if (!answer->value.is_string()) return answer->text();
    return answer->value.get<std::string>();
  }

  const std::filesystem::path& data() const { return data_; }
  const std::filesystem::path& root() const { return temp_.path(); }
  AssetScope& scope() { return host_.asset_scope(); }
  FakeHost& host() { return host_; }

  std::map<std::string, std::string> env_vars;

 private:
  TempDir temp_;
  std::filesystem::path data_;
  FakeHost host_;
  CommandPools pools_;
  Dispatcher dispatcher_;
};

}  // namespace tw
