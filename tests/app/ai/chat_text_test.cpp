/*
 * Checks, without any network, the text steps around one chat request: trimming settings, building
 * the URL, naming an HTTP status, pulling the answer out of parsed JSON and removing a code fence.
 * The larger tests are tables that pair an input with its exact output, and a failing row prints
 * its input. Both extraction tests go through reply_or_error, so replies and thrown errors are
 * compared as plain strings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/ai/ai_endpoint.hpp"
#include "app/ai/ai_error.hpp"
#include "app/ai/ai_settings.hpp"
#include "app/ai/chat_reply.hpp"
#include "app/ai/chat_request.hpp"
#include "app/ai/http_status.hpp"
#include "app/ai/llm_chat.hpp"
#include "tests/error_text.hpp"

namespace tw {
namespace {

TEST(AiEndpointUrl, ExampleTable) {
  struct Case {
    const char *base, *suffix, *url;
  } cases[] = {
      {"https://h/v1", "chat/completions", "https://h/v1/chat/completions"},
      {"https://h/v1/", "chat/completions", "https://h/v1/chat/completions"},
      {"https://h/v1///", "messages", "https://h/v1/messages"},
      {"https://h", "messages", "https://h/v1/messages"},
      {"http://h:8080", "chat/completions", "http://h:8080/v1/chat/completions"},
      {"https://h/gateway/ai", "chat/completions", "https://h/gateway/ai/chat/completions"},
      {"https://h/v1/chat/completions", "chat/completions", "https://h/v1/chat/completions"},
      {"https://h/v1/messages/", "messages", "https://h/v1/messages"},
      {"host:8080", "chat/completions", "host:8080/v1/chat/completions"},
      {"host/path", "messages", "host/path/messages"},
      {"https://h://x/y", "messages", "https://h://x/y/v1/messages"},
      {"", "messages", "/v1/messages"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ai_endpoint_url(c.base, c.suffix), c.url) << c.base;
}

// A fence goes only when it wraps the whole reply, outer whitespace aside. The opening line may
// hold one word of letters and digits, so " Lua2 " passes but "lua5.4" does not, and the closing
// backticks need their own line. Of two blocks in a row, only the first opening and the last
// closing go.
TEST(StripCodeFence, ExampleTable) {
  struct Case {
    const char *reply, *result;
  } cases[] = {
      {"```lua\nlocal x = 1\n```", "local x = 1"},
      {"```\nprint(1)\n```", "print(1)"},
      {"  \u3000```lua\n  local x = 1  \n```\n\n", "local x = 1"},
      {"```lua5.4\nlocal x = 1\n```", "```lua5.4\nlocal x = 1\n```"},
      {"Here it is:\n```lua\nlocal x = 1\n```", "Here it is:\n```lua\nlocal x = 1\n```"},
      {"```lua\n```", ""},
      {"```lua\n```  \n", ""},
      {"``` Lua2 \nx\n```", "x"},
      {"```lua local x\n```", "```lua local x\n```"},
      {"```lua", "```lua"},
      {"```lua\nlocal x = 1```", "```lua\nlocal x = 1```"},
      {"```lua\nlocal x = 1\n``` trailing", "```lua\nlocal x = 1\n``` trailing"},
      {"```lua\na\n```\n```lua\nb\n```", "a\n```\n```lua\nb"},
      {"plain text", "plain text"},
      {"``", "``"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(strip_code_fence(c.reply), c.result) << c.reply;
}

// The "reply:" prefix keeps reply text from being mistaken for an error, which reads as code key,
// colon, message. Only AiError is caught; a JSON parse error would leave the function and fail the
// test.
std::string reply_or_error(std::function<std::string()> extract) {
  try {
    return "reply:" + extract();
  } catch (const AiError& e) {
    return e.code_key() + ":" + e.message();
  }
}

TEST(ExtractReply, ChatCompletionShapes) {
  using nlohmann::json;
  struct Case {
    const char *reply, *result;
  } cases[] = {
      {R"({"choices":[{"message":{"content":"  hi \n"}}]})", "reply:hi"},
      {R"({"choices":[{"message":{"content":" \u3000 "}}]})", "ai.empty_response:AI 返回空内容"},
      {R"({"choices":[{"message":{"content":null}}]})",
       "ai.bad_shape:响应缺少 choices[0].message.content"},
      {R"({"choices":[]})", "ai.bad_shape:响应缺少 choices[0].message.content"},
      {R"({"choices":"x"})", "ai.bad_shape:响应缺少 choices[0].message.content"},
      {R"({"choices":[{"message":{"content":["a"]}}]})",
       "ai.bad_shape:响应缺少 choices[0].message.content"},
      {R"([1,2])", "ai.bad_shape:响应缺少 choices[0].message.content"},
      {R"({"choices":[{"message":"x"}]})", "ai.bad_shape:响应缺少 choices[0].message.content"},
      {R"({"choices":[5]})", "ai.bad_shape:响应缺少 choices[0].message.content"},
      {R"({"choices":{"0":{"message":{"content":"by key"}}}})", "reply:by key"},
      {R"(7)", "ai.bad_shape:响应缺少 choices[0].message.content"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reply_or_error([&] { return extract_chat_completion_reply(json::parse(c.reply)); }),
              c.result)
        << c.reply;
}

// Parts with the exact type "text" and a string as text are joined, then trimmed; other parts are
// skipped, not refused. Missing content therefore ends as an empty response, never as a wrong
// shape.
TEST(ExtractReply, MessagesShapes) {
  using nlohmann::json;
  struct Case {
    const char *reply, *result;
  } cases[] = {
      {R"({"content":[{"type":"text","text":"a"},{"type":"tool_use","text":"x"},)"
       R"({"type":"text","text":"b"}]})",
       "reply:ab"},
      {R"({"content":[{"type":"Text","text":"a"},{"type":"text","text":5},"s",)"
       R"({"type":"text","text":" c "}]})",
       "reply:c"},
      {R"({})", "ai.empty_response:AI 返回空内容"},
      {R"({"content":"text"})", "ai.empty_response:AI 返回空内容"},
      {R"({"content":[{"type":"text","text":"  "}]})", "ai.empty_response:AI 返回空内容"},
      {R"([])", "ai.empty_response:AI 返回空内容"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reply_or_error([&] { return extract_messages_reply(json::parse(c.reply)); }),
              c.result)
        << c.reply;
}

TEST(HttpStatusText, RegistryPhraseOrUnknown) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(502), "502 Bad Gateway");
  EXPECT_EQ(http_status_text(401), "401 Unauthorized");
  EXPECT_EQ(http_status_text(429), "429 Too Many Requests");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
  EXPECT_EQ(http_status_text(299), "299 <unknown status code>");
}

TEST(ResolveAiSettings, TrimsAndChoosesTheForm) {
  // A base of nothing but whitespace, U+3000 included, falls back to the default address.
  const auto r = resolve_ai_settings(AiSettings{" \u3000", " k ", "\tm\n", "anthropic"});
  EXPECT_EQ(r.api_base, "https://api.openai.com/v1");
  EXPECT_EQ(r.api_key, "k");
  EXPECT_EQ(r.model, "m");
  EXPECT_TRUE(r.anthropic);
  // The protocol is compared untrimmed and with its case, unlike the trimmed fields.
  for (const char* protocol : {"Anthropic", " anthropic", "anthropic ", "", "openai", "x"})
    EXPECT_FALSE(resolve_ai_settings(AiSettings{"b", "k", "m", protocol}).anthropic) << protocol;
  // Only whitespace is trimmed here; the trailing slash stays for ai_endpoint_url to drop.
  EXPECT_EQ(resolve_ai_settings(AiSettings{" http://h/v1/ ", "k", "m", ""}).api_base,
            "http://h/v1/");
}

TEST(LlmRequestConfig, FixedValues) {
  // A limit of 0 seconds is raised to 1, while 60 below is kept.
  const LlmRequestConfig c = llm_request_config(0);
  EXPECT_EQ(c.timeout, std::chrono::seconds(1));
  EXPECT_EQ(c.connect_timeout, std::chrono::seconds(5));
  EXPECT_EQ(c.max_tokens, 2000u);
  EXPECT_EQ(c.user_agent, "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
  EXPECT_EQ(llm_request_config(60).timeout, std::chrono::seconds(60));
}

}  // namespace
}  // namespace tw
