/*
 * Calls the AI commands by name with JSON arguments, the way the page does, and checks the value
 * or the error text that comes back. The fixture keeps the data and configuration directories
 * under the test's own root and works without a keyring. Tests that reach the chat service first
 * save settings holding its address, since the chat commands take address, key and model from
 * there. The concurrent tests hold replies back in the service's handler, with a mutex, a counter
 * and a condition variable shared between the test and the service's threads.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

#include "app/commands/dispatcher.hpp"
#include "base/file_io.hpp"
#include "core/store/task_create.hpp"
#include "tests/app/ai/chat_server.hpp"
#include "tests/app/ai/no_keyring.hpp"
#include "tests/app/commands/command_fixture.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class AiPageCommandsTest : public CommandTest {
 protected:
  void SetUp() override {
    no_keyring_.enter();
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("all_proxy");
    ::unsetenv("ALL_PROXY");
    ::setenv("no_proxy", "127.0.0.1", 1);
    // Puts the master key file under the test's root, at config/tidewell/master.key, where the
    // round-trip test looks for it.
    env_vars["XDG_CONFIG_HOME"] = (root() / "config").string();
  }
  NoKeyring no_keyring_;
};

TEST_F(AiPageCommandsTest, SettingsRoundTripThroughThePage) {
  EXPECT_EQ(ok("get_ai_settings").dump(),
            R"({"api_base":"https://api.openai.com/v1","api_key":"","model":"gpt-4o-mini",)"
            R"("api_protocol":"openai","key_status":"none"})");
  EXPECT_EQ(ok("save_ai_settings_cmd", {{"s", {{"api_key", "sk-page"}}}}), nullptr);
  EXPECT_EQ(ok("get_ai_settings")["api_key"], "sk-page");
  EXPECT_EQ(read_file(data() / "ai_settings.toml").find("sk-page"), std::string::npos);
  const fs::path master = root() / "config" / "tidewell" / "master.key";
  EXPECT_TRUE(fs::exists(master));

  // With no keyring here, the page hears that the key is kept by the file, and which.
  EXPECT_EQ(ok("save_ai_settings_cmd", {{"s", json::array({"b", "k2"})}}), nullptr);
  // An array is read by position: "b" is api_base and "k2" is api_key, while the two fields not
  // given fall back to their defaults instead of keeping earlier values.
  EXPECT_EQ(ok("get_ai_settings").dump(),
            R"({"api_base":"b","api_key":"k2","model":"gpt-4o-mini","api_protocol":"openai",)"
            R"("key_status":"file","key_file":)" +
                json(master.string()).dump() + "}");

  // A key written in the clear before is said to be so, until the next save seals it.
  std::ofstream(data() / "ai_settings.toml") << "api_key = \"sk-clear\"\n";
  EXPECT_EQ(ok("get_ai_settings")["key_status"], "readable");
}

TEST_F(AiPageCommandsTest, SettingsOfTheWrongShapeAreArgumentErrors) {
  // One case for each way to be wrong: a number where text belongs, five elements for four fields,
  // and an array whose first element is no string.
  for (const json& s :
       {json{{"model", 4}}, json::array({"a", "b", "c", "d", "e"}), json::array({true})}) {
    const std::string message = failure("save_ai_settings_cmd", {{"s", s}});
    EXPECT_TRUE(message.starts_with("invalid argument `s` of command `save_ai_settings_cmd`: "))
        << message;
    EXPECT_NE(message.find("struct AiSettings"), std::string::npos) << message;
  }
  // The arguments are decoded before anything is saved, so a refused call leaves no file behind.
  EXPECT_FALSE(fs::exists(data() / "ai_settings.toml"));
}

TEST_F(AiPageCommandsTest, SaveFailureIsTheWholeChain) {
  // A regular file in the middle of the path makes creating the directory fail for any user, even
  // one whom permissions would not stop.
  std::ofstream(root() / "file") << "x";
  env_vars["KESTRANE_DATA_DIR"] = (root() / "file" / "data").string();
  // An empty object is a valid argument that means all defaults, so the failure comes from the
  // save and not from decoding.
  EXPECT_EQ(failure("save_ai_settings_cmd", {{"s", json::object()}}),
            "Failed to create data directory: " + (root() / "file" / "data").string() +
                ": Not a directory (os error 20)");
}

TEST_F(AiPageCommandsTest, PromptOfATask) {
  create_task_dir(data(), "t", root() / "in", root() / "out");
  write_file(data() / "tasks" / "t" / "AI_PROMPT.md", "guide of t");
  EXPECT_EQ(ok("get_ai_prompt", {{"name", "t"}}), "guide of t");
  EXPECT_EQ(failure("get_ai_prompt", {{"name", "u"}}), "任务不存在: u");
  // A missing argument is an error that names it, not an empty task name.
  EXPECT_NE(failure("get_ai_prompt", json::object()).find("`name`"), std::string::npos);
}

TEST_F(AiPageCommandsTest, BothChatCommandsAtOnceAreAnswered) {
  ChatServer server;
  create_task_dir(data(), "t", root() / "in", root() / "out");
  ok("save_ai_settings_cmd",
     {{"s", {{"api_base", server.base() + "/v1"}, {"api_key", "k"}, {"model", "m"}}}});
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  server.handle([&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    ++arrived;
    cv.notify_all();
    // Holds each answer until both commands have a request in flight. If one blocked the other,
    // the wait would run out and the 503 would fail the test.
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= 2; })) {
      res.status = 503;
      res.set_content("{}", "application/json");
      return;
    }
    // One reply has to suit both commands: generation accepts it because it defines on_file, and
    // the connection test returns the content as it is.
    res.set_content(R"({"choices":[{"message":{"content":"function on_file(f) end"}}]})",
                    "application/json");
  });
  auto generation = std::async(std::launch::async, [&] {
    return call("ai_generate_script", {{"name", "t"}, {"request", "r"}});
  });
  auto test = std::async(std::launch::async, [&] { return call("test_ai_connection"); });
  const auto generated = generation.get();
  const auto tested = test.get();
  // Has to be ASSERT, because the lines below dereference both results.
  ASSERT_TRUE(generated && tested);
  EXPECT_TRUE(generated->ok) << generated->text();
  EXPECT_EQ(generated->value, "function on_file(f) end");
  EXPECT_TRUE(tested->ok) << tested->text();
  EXPECT_EQ(tested->value, "function on_file(f) end");
}

// A service that never answers on its own: the page cancels one request by the id it gave it,
// and the other goes on to its answer. A cancel that arrives before its request has begun stops
// the request before it is sent.
TEST_F(AiPageCommandsTest, ARequestIsCancelledByItsIdAlone) {
  ChatServer server;
  create_task_dir(data(), "t", root() / "in", root() / "out");
  ok("save_ai_settings_cmd",
     {{"s", {{"api_base", server.base() + "/v1"}, {"api_key", "k"}, {"model", "m"}}}});
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool released = false;
  server.handle([&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    // The time limit keeps a failed test from hanging the service's thread for good. The reply is
    // "pong" however the wait ends.
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    res.set_content(R"({"choices":[{"message":{"content":"pong"}}]})", "application/json");
  });
  // Lets waiting handlers go on every way out of the test, including a failed ASSERT. It is
  // declared after the server and so destroyed before it, which matters because the server's
  // destructor joins its thread.
  struct Release {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& released;
    // May run more than once: the test calls it and the destructor calls it again. Setting the
    // flag under the mutex means a handler about to sleep cannot miss the change.
    void now() {
      std::lock_guard lock(mutex);
      released = true;
      changed.notify_all();
    }
    ~Release() { now(); }
  } release{mutex, changed, released};

  auto generation = std::async(std::launch::async, [&] {
    return call("ai_generate_script", {{"name", "t"}, {"request", "r"}, {"callId", "g1"}});
  });
  auto test = std::async(std::launch::async, [&] {
    return call("test_ai_connection", {{"callId", "c1"}});
  });
  {
    // Both requests must have reached the service before the cancel; otherwise this would test the
    // early cancel that comes further down.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return arrived == 2; }));
  }
  EXPECT_EQ(ok("cancel_ai_call", {{"callId", "g1"}}), nullptr);
  // released is still false, so the call comes back while the service is holding its reply.
  const auto cancelled = generation.get();
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->ok);
  EXPECT_EQ(cancelled->value, "AI 请求已取消");
  // The flag stays true from here on, so the last request of the test is answered without waiting.
  release.now();
  const auto tested = test.get();
  ASSERT_TRUE(tested);
  EXPECT_TRUE(tested->ok) << tested->text();
  EXPECT_EQ(tested->value, "pong");

  ok("cancel_ai_call", {{"callId", "early"}});
  EXPECT_EQ(failure("test_ai_connection", {{"callId", "early"}}), "AI 请求已取消");
  // Still just the requests of g1 and c1: the call cancelled early sent nothing.
  EXPECT_EQ(server.requests().size(), 2u);
  // The early cancel was used up: the id runs again.
  EXPECT_EQ(ok("test_ai_connection", {{"callId", "early"}}), "pong");
}

TEST_F(AiPageCommandsTest, GenerationFailuresReachThePageAsOneText) {
  // No task "t" was created either, yet the error is about the key, which is checked first.
  EXPECT_EQ(failure("ai_generate_script", {{"name", "t"}, {"request", "r"}}),
            "请先在设置中配置 API 密钥");
  EXPECT_EQ(failure("test_ai_connection"), "未配置 API Key(设置 → AI)");
}

}  // namespace
}  // namespace tw
