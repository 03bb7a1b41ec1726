/*
 * Runs the AI commands as plain function calls against a loopback chat service and a data
 * directory under a temporary path. The fixture saves settings that point at the service, so a
 * command loads them from disk, sends a real HTTP request, and the test then checks both the
 * result and what the service recorded. A scripted reply has to be in place before the command
 * that needs it, because the service uses the handler that is current when a request arrives.
 * Error texts are mostly compared whole, so a changed wording or order of checks shows up here.
 */
#include "app/ai/ai_commands.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/ai/ai_settings.hpp"
#include "base/error.hpp"
#include "base/file_io.hpp"
#include "core/store/task_create.hpp"
#include "core/store/task_files.hpp"
#include "tests/app/ai/chat_server.hpp"
#include "tests/app/ai/no_keyring.hpp"
#include "tests/error_text.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Building the body through json escapes quotes and newlines in the content, so a fenced script of
// several lines stays one valid string.
std::string completion(const std::string& content) {
  return json{{"choices", json::array({json{{"message", json{{"content", content}}}}})}}.dump();
}

class AiCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    no_keyring_.enter();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    ::setenv("no_proxy", "127.0.0.1", 1);
    // The blanks matter: the key is stored as given and trimmed on use, so the service should see
    // "Bearer sk-test".
    configure(" sk-test ");
  }

  void configure(const std::string& key, const std::string& protocol = "openai") {
    save_ai_settings(place_.data_dir, AiSettings{server_.base() + "/v1", key, "gpt-test", protocol},
                     place_.protector);
  }
  fs::path make_task(const std::string& name) {
    return create_task_dir(place_.data_dir, name, temp_.path() / "in", temp_.path() / "out");
  }
  // The system and user texts of the one request the service received.
  std::pair<std::string, std::string> sent_texts() const {
    // only_request throws unless exactly one request arrived, so reading the texts also proves
    // that nothing was sent twice.
    const json body = json::parse(server_.only_request().body);
    return {body["messages"][0]["content"], body["messages"][1]["content"]};
  }
  // Returns the error text, or "(no error)" on success. The script goes to generated_, which keeps
  // its former value when the call fails.
  std::string generate(const std::string& name, const std::string& request) {
    return error_text([&] { generated_ = ai_generate_script(place_, name, request); });
  }

  NoKeyring no_keyring_;
  TempDir temp_;
  // Takes its paths from temp_, so it has to be declared after it.
  AiCommandPlace place_{temp_.path() / "data",
                        KeyProtector(temp_.path() / "config" / "tidewell", &Keyring::session())};
  ChatServer server_;
  std::string generated_;
};

TEST_F(AiCommandsTest, ConnectionTestSendsTheEchoExchange) {
  EXPECT_EQ(test_ai_connection(place_), "pong");
  const ReceivedRequest r = server_.only_request();
  EXPECT_EQ(r.header("Authorization"), "Bearer sk-test");
  // The body is compared byte for byte, so key order counts: content before role, messages before
  // model.
  EXPECT_EQ(r.body, R"({"messages":[{"content":"你是回声服务器","role":"system"},)"
                    R"({"content":"ping","role":"user"}],"model":"gpt-test"})");

  // A key of blanks counts as none. The request count stays at the 1 from the first call, so the
  // refusal comes before sending.
  configure("   ");
  EXPECT_EQ(error_text([&] { test_ai_connection(place_); }), "未配置 API Key(设置 → AI)");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(AiCommandsTest, GenerationWithoutAKeyAsksForOneBeforeAnythingElse) {
  // U+3000 is the ideographic space, so trimming has to go beyond ASCII. Neither bad task name is
  // mentioned in the error, which shows that the key is checked first.
  configure(" \u3000 ");
  EXPECT_EQ(generate("no such task", "x"), "请先在设置中配置 API 密钥");
  EXPECT_EQ(generate("..", "x"), "请先在设置中配置 API 密钥");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AiCommandsTest, TaskLookupFailures) {
  EXPECT_EQ(generate("nope", "x"), "任务不存在: nope");
  EXPECT_EQ(error_text([&] { read_ai_prompt(place_.data_dir, "nope"); }), "任务不存在: nope");
  EXPECT_EQ(error_text([&] { read_ai_prompt(place_.data_dir, ""); }), "任务名不能为空");
  // Joined to the tasks folder, ".." would lead out of it, so it is refused as a name and not
  // looked up.
  EXPECT_EQ(error_text([&] { read_ai_prompt(place_.data_dir, ".."); }),
            "任务名不能是 \".\" 或 \"..\"");
  EXPECT_EQ(generate("..", "x"), "任务名不能是 \".\" 或 \"..\"");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AiCommandsTest, GuideOfTheTaskOrTheBuiltInOne) {
  const fs::path dir = make_task("t");
  EXPECT_EQ(read_ai_prompt(place_.data_dir, "t"), ai_prompt_guide());
  write_file(dir / "AI_PROMPT.md", "my own guide\n");
  EXPECT_EQ(read_ai_prompt(place_.data_dir, "t"), "my own guide\n");
  // The byte 0xff never occurs in UTF-8. Such a guide is passed over for the built-in one, just
  // like a missing file, and raises no error.
  write_file(dir / "AI_PROMPT.md", "bad \xff bytes");
  EXPECT_EQ(read_ai_prompt(place_.data_dir, "t"), ai_prompt_guide());
  fs::remove(dir / "AI_PROMPT.md");
  EXPECT_EQ(read_ai_prompt(place_.data_dir, "t"), ai_prompt_guide());
}

TEST_F(AiCommandsTest, GenerationSendsGuideScriptAndRequest) {
  const fs::path dir = make_task("t");
  write_file(dir / "AI_PROMPT.md", "GUIDE");
  write_file(dir / "script.lua", "-- old\n");
  const std::string script = "function on_file(f)\n  return nil\nend";
  server_.reply(200, completion("```lua\n" + script + "\n```\n"));

  EXPECT_EQ(generate("t", "  skip everything \n"), "(no error)");
  EXPECT_EQ(generated_, script);
  const auto [system, user] = sent_texts();
  EXPECT_EQ(system, "GUIDE\n\n额外要求：只输出 Lua 代码本身，不要 markdown 围栏，不要解释文字。");
  // The script is followed by two newlines before the next heading. With the script's own newline
  // that makes three in a row. The request keeps its outer blanks.
  EXPECT_EQ(user, "【当前脚本】\n-- old\n\n\n【需求】\n  skip everything \n");
  EXPECT_EQ(read_file(dir / "script.lua"), "-- old\n");  // nothing is written
}

TEST_F(AiCommandsTest, MissingScriptAndGuideStillSendARequest) {
  const fs::path dir = make_task("t");
  fs::remove(dir / "script.lua");
  fs::remove(dir / "AI_PROMPT.md");
  server_.reply(200, completion("function on_file(f) end"));
  EXPECT_EQ(generate("t", "req"), "(no error)");
  const auto [system, user] = sent_texts();
  EXPECT_EQ(system, std::string(ai_prompt_guide()) + kGenerationRequirement);
  // A missing script counts as empty: one newline from the heading and the two after the script
  // still give three.
  EXPECT_EQ(user, "【当前脚本】\n\n\n【需求】\nreq");
}

TEST_F(AiCommandsTest, RepliesThatFailValidationCarryTheWholeReply) {
  make_task("t");
  // The first reply is valid Lua that defines no on_file. The second holds a good script in its
  // fence, but the prose before the fence makes it fail all the same.
  struct Case {
    std::string reply, expected;
  } cases[] = {
      {"local x = 1", "生成内容未通过校验: 脚本缺少全局函数 on_file\n---生成内容---\nlocal x = 1"},
      {"Here you go:\n```lua\nfunction on_file(f) end\n```",
       "生成内容未通过校验: "},  // the Lua message follows; checked below
  };
  server_.reply(200, completion(cases[0].reply));
  EXPECT_EQ(generate("t", "r"), cases[0].expected);

  server_.reply(200, completion(cases[1].reply));
  const std::string failure = generate("t", "r");
  // Lua's own wording stands in the middle, so just the fixed start and the reply at the end are
  // compared.
  EXPECT_TRUE(failure.starts_with(cases[1].expected)) << failure;
  EXPECT_TRUE(failure.ends_with("\n---生成内容---\n" + cases[1].reply)) << failure;
}

TEST_F(AiCommandsTest, ChatFailuresPassThroughAsTheirMessage) {
  make_task("t");
  // The text joins the status, its reason phrase and error.message from the body. The reply stays
  // scripted, so both commands below meet the same 401.
  server_.reply(401, R"({"error":{"message":"bad key"}})");
  EXPECT_EQ(generate("t", "r"), "AI 服务错误 HTTP 401 Unauthorized bad key");
  EXPECT_EQ(error_text([&] { test_ai_connection(place_); }),
            "AI 服务错误 HTTP 401 Unauthorized bad key");
}

TEST_F(AiCommandsTest, TwoGenerationsAtOnceAreBothAnswered) {
  make_task("t");
  std::mutex mutex;
  std::condition_variable both_arrived;
  int arrived = 0;
  server_.handle([&](const httplib::Request&, httplib::Response& res) {
    // wait_for gives up the mutex while it sleeps, which lets the second request's thread in to
    // raise arrived to 2 and wake the first.
    std::unique_lock lock(mutex);
    ++arrived;
    both_arrived.notify_all();
    // Each answer waits for the other request: only calls that run side by side get one.
    if (!both_arrived.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= 2; })) {
      // If the calls ran one after the other, the first would end here after 30 seconds with
      // arrived at 1, and the test would fail instead of hanging.
      res.status = 503;
      res.set_content("{}", "application/json");
      return;
    }
    res.set_content(completion("function on_file(f) end"), "application/json");
  });
  auto first = std::async(std::launch::async, [&] { return ai_generate_script(place_, "t", "a"); });
  auto second =
      std::async(std::launch::async, [&] { return ai_generate_script(place_, "t", "b"); });
  EXPECT_EQ(first.get(), "function on_file(f) end");
  EXPECT_EQ(second.get(), "function on_file(f) end");
}

TEST_F(AiCommandsTest, SettingsAsThePageSeesThem) {
  fs::remove(place_.data_dir / "ai_settings.toml");
  EXPECT_EQ(get_ai_settings(place_).dump(),
            R"({"api_base":"https://api.openai.com/v1","api_key":"","model":"gpt-4o-mini",)"
            R"("api_protocol":"openai","key_status":"none"})");
  // Fields left out take their defaults and unknown ones such as "other" are ignored.
  save_ai_settings_from_page(place_, json{{"api_key", " k "}, {"other", true}});
  EXPECT_EQ(get_ai_settings(place_).dump(),
            R"({"api_base":"https://api.openai.com/v1","api_key":" k ","model":"gpt-4o-mini",)"
            R"("api_protocol":"openai","key_status":"file","key_file":)" +
                json((temp_.path() / "config" / "tidewell" / "master.key").string()).dump() + "}");
  // Searching with the blanks is needed: a bare k already occurs in the field name api_key.
  EXPECT_EQ(read_file(place_.data_dir / "ai_settings.toml").find(" k "), std::string::npos);
}

}  // namespace
}  // namespace tw
