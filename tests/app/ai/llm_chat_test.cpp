/*
 * Runs llm_chat against real HTTP servers on the loopback address and checks both sides of the
 * exchange: the exact request that arrived and the reply or error text that came back. A test sets
 * the server's answer with reply or handle, calls chat, then compares the returned text,
 * last_reply_ and the requests the server recorded. Cases that must fail before sending also check
 * that the server recorded nothing. The proxy variables belong to the whole process, so SetUp puts
 * them back to a known state before each test.
 */
#include "app/ai/llm_chat.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "tests/app/ai/chat_server.hpp"
#include "tests/error_text.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

// Requests go to the loopback server only, never through a proxy the machine may name.
class LlmChatTest : public ::testing::Test {
 protected:
  // Both spellings of each variable are handled, since a client may read either. This also clears
  // the http_proxy that ProxyVariablesAreHonoured leaves set, so that test needs no cleanup of its
  // own.
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
  }

  AiSettings settings(std::string protocol = "openai") const {
    return AiSettings{server_.base() + "/v1", "sk-test", "gpt-test", std::move(protocol)};
  }
  // Short limits keep the slow-server cases to a second or two.
  static LlmRequestConfig quick() {
    // Starting from the normal configuration keeps its other values, such as the limit of 2000
    // tokens that MessagesRequestIsExact expects. The 10 seconds are replaced at once by 700 ms,
    // well below the 2 s the slow handlers sleep.
    LlmRequestConfig c = llm_request_config(10);
    c.timeout = 700ms;
    c.connect_timeout = 500ms;
    return c;
  }
  // Returns the error's text, or "(no error)" when llm_chat succeeds. last_reply_ is assigned only
  // on success, so after a failure it still holds the reply of an earlier call; check the returned
  // text first.
  std::string chat(const AiSettings& s, const LlmRequestConfig& config = quick()) {
    return error_text([&] { last_reply_ = llm_chat(s, "sys", "usr", config); });
  }

  // Until a test sets another answer, this server gives a chat completion whose content is "pong".
  ChatServer server_;
  std::string last_reply_;
};

TEST_F(LlmChatTest, ChatCompletionsRequestIsExact) {
  AiSettings s = settings();
  s.api_key = " \u3000sk-trim\t";
  s.model = " gpt-x ";
  s.api_base = " " + server_.base() + "/v1/ ";
  // The key, model and address above are trimmed, but the two prompts must arrive with their outer
  // whitespace, quotes and control character intact.
  last_reply_ = llm_chat(s, " 系统\n\"q\"\x01 ", "\tuser é / \\ ", quick());
  EXPECT_EQ(last_reply_, "pong");

  const ReceivedRequest r = server_.only_request();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/chat/completions");
  EXPECT_EQ(r.header("Authorization"), "Bearer sk-trim");
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
  // The two forms use different credentials headers, so a request must carry those of its own form
  // and none of the other's.
  EXPECT_FALSE(r.has_header("x-api-key"));
  EXPECT_FALSE(r.has_header("anthropic-version"));
  EXPECT_EQ(r.body,
            "{\"messages\":[{\"content\":\" 系统\\n\\\"q\\\"\\u0001 \",\"role\":\"system\"},"
            "{\"content\":\"\\tuser é / \\\\ \",\"role\":\"user\"}],\"model\":\"gpt-x\"}");
}

TEST_F(LlmChatTest, MessagesRequestIsExact) {
  server_.reply(200, R"({"content":[{"type":"text","text":"a"},{"type":"thinking","text":"x"},)"
                     R"({"type":"text","text":"b"}]})");
  AiSettings s = settings("anthropic");
  s.api_base = server_.base();  // no path: "/v1/messages"
  EXPECT_EQ(chat(s), "(no error)");
  // The "thinking" part between the two text parts is left out, so "a" and "b" join to "ab".
  EXPECT_EQ(last_reply_, "ab");

  const ReceivedRequest r = server_.only_request();
  EXPECT_EQ(r.path, "/v1/messages");
  EXPECT_EQ(r.header("x-api-key"), "sk-test");
  EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_FALSE(r.has_header("Authorization"));
  // Here the system prompt is a field of its own instead of a message, and max_tokens is sent,
  // which the chat completions body does not have.
  EXPECT_EQ(r.body,
            "{\"max_tokens\":2000,\"messages\":[{\"content\":\"usr\",\"role\":\"user\"}],"
            "\"model\":\"gpt-test\",\"system\":\"sys\"}");
}

TEST_F(LlmChatTest, OnlyExactlyAnthropicSelectsTheMessagesForm) {
  for (const char* protocol : {"Anthropic", " anthropic", "", "openai"})
    EXPECT_EQ(chat(settings(protocol)), "(no error)") << protocol;
  for (const ReceivedRequest& r : server_.requests())
    EXPECT_EQ(r.path, "/v1/chat/completions");
  // A base with a path of its own gets only the suffix, without "/v1".
  AiSettings gateway = settings();
  gateway.api_base = server_.base() + "/gateway/ai";
  EXPECT_EQ(chat(gateway), "(no error)");
  EXPECT_EQ(server_.requests().back().path, "/gateway/ai/chat/completions");
}

// The key is checked before the model, so the row where both are empty reports the key. Blank
// means empty after trimming, U+3000 included.
TEST_F(LlmChatTest, MissingKeyOrModelSendsNothing) {
  struct Case {
    const char *key, *model, *message;
  } cases[] = {
      {" \t", "m", "未配置 API Key(设置 → AI)"},
      {"", "", "未配置 API Key(设置 → AI)"},
      {"k", "\u3000", "未配置模型名(设置 → AI)"},
  };
  for (const Case& c : cases) {
    AiSettings s = settings();
    s.api_key = c.key;
    s.model = c.model;
    EXPECT_EQ(chat(s), c.message);
  }
  EXPECT_TRUE(server_.requests().empty());
}

// A line break in the key could otherwise start a new header. The model travels in the JSON body,
// where a line break would be escaped, yet it is refused as well. The explicit length 4 keeps the
// NUL in the last key, since a plain C string would end at "sk".
TEST_F(LlmChatTest, ControlCharactersInKeyOrModelAreRefusedBeforeSending) {
  for (const auto& [key, model] :
       std::vector<std::pair<std::string, std::string>>{{"sk-1\r\nX-Injected: 1", "m"},
                                                        {"sk\x7f", "m"},
                                                        {"sk-1", "m\nX: 1"},
                                                        {std::string("sk\0x", 4), "m"}}) {
    AiSettings s = settings();
    s.api_key = key;
    s.model = model;
    const std::string message = chat(s);
    EXPECT_TRUE(message.starts_with("AI 请求失败:")) << message;
    // The error must not repeat the key, because its text is shown to the user and may be logged.
    EXPECT_EQ(message.find("sk-1"), std::string::npos) << message;
  }
  EXPECT_TRUE(server_.requests().empty());
}

// A body that is not JSON is reported as such whatever the status, so the 502 page gives that
// message and not a service error. With a JSON body, a status outside 2xx is a service error,
// followed by error.message when that is a string, trimmed. Only then does the shape of a 2xx
// reply matter. A byte order mark before "{}" already makes the body count as not JSON.
TEST_F(LlmChatTest, FailureRowsOfTheReply) {
  // The quoted start of a body is cut at 120 characters, not bytes. This character takes 3 bytes
  // in UTF-8, so the expected text is the first 360 of 900 bytes, and a cut at 120 bytes would
  // show up here.
  const std::string chinese300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i)
      s += "错";
    return s;
  }();
  // Grown to at least 400 bytes so that the cut at 120 characters really removes something.
  std::string html = "<html><head><title>502 Bad Gateway</title></head><body>";
  while (html.size() < 400)
    html += "<p>upstream down</p>";
  const std::string not_json = "AI 响应非 JSON(HTTP ";
  const std::string advice = "),请检查 API 地址与协议设置;响应开头:";
  struct Case {
    int status;
    std::string body;
    std::string protocol;
    std::string expected;
  } cases[] = {
      {200, "", "openai", not_json + "200 OK" + advice},
      {200, " \n", "openai", not_json + "200 OK" + advice + " \n"},
      {502, html, "openai", not_json + "502 Bad Gateway" + advice + html.substr(0, 120)},
      {200, chinese300, "openai", not_json + "200 OK" + advice + chinese300.substr(0, 360)},
      {200, "\xEF\xBB\xBF{}", "anthropic", not_json + "200 OK" + advice + "\uFEFF{}"},
      {200, "{} x", "openai", not_json + "200 OK" + advice + "{} x"},
      {200, "ab\xff", "openai", not_json + "200 OK" + advice + "ab\uFFFD"},
      {401, R"({"error":{"message":"Incorrect API key"}})", "openai",
       "AI 服务错误 HTTP 401 Unauthorized Incorrect API key"},
      {500, "{}", "openai", "AI 服务错误 HTTP 500 Internal Server Error"},
      {599, R"({"error":{"message":5}})", "anthropic",
       "AI 服务错误 HTTP 599 <unknown status code>"},
      {404, R"({"error":{"message":"gone \u3000"}})", "openai",
       "AI 服务错误 HTTP 404 Not Found gone"},
      {429, R"({"error":"x"})", "openai", "AI 服务错误 HTTP 429 Too Many Requests"},
      // Only 2xx is a reply, whatever a redirect carries as its body.
      {302, R"({"choices":[{"message":{"content":"x = 1"}}]})", "openai",
       "AI 服务错误 HTTP 302 Found"},
      {300, R"({"content":[{"type":"text","text":"x = 1"}]})", "anthropic",
       "AI 服务错误 HTTP 300 Multiple Choices"},
      {200, R"({"choices":[{"message":{"content":null}}]})", "openai",
       "响应缺少 choices[0].message.content"},
      {200, R"({"choices":[]})", "openai", "响应缺少 choices[0].message.content"},
      {200, R"({"choices":[{"message":{"content":" \u3000 "}}]})", "openai", "AI 返回空内容"},
      {200, R"({"id":"x"})", "anthropic", "AI 返回空内容"},
      {200, " {\"choices\":[{\"message\":{\"content\":\"```lua\\nx = 1\\n```\"}}]}\r\n\t", "openai",
       "(no error)"},
      {201, R"({"choices":[{"message":{"content":"```lua\n```"}}]})", "openai", "(no error)"},
  };
  // The JSON rows are served as text/html too, so they pass only if the body decides and not the
  // declared type. The order of rows matters for the check after the loop: the last one is an
  // empty fence, whose reply "" replaces the "x = 1" of the row before it.
  for (const Case& c : cases) {
    server_.reply(c.status, c.body, "text/html");
    EXPECT_EQ(chat(settings(c.protocol)), c.expected) << c.status << " " << c.body;
  }
  // The fenced replies arrive without their fence.
  EXPECT_EQ(last_reply_, "");
}

TEST_F(LlmChatTest, FencedReplyArrivesWithoutItsFence) {
  server_.reply(200,
                R"({"choices":[{"message":{"content":"```lua\nfunction on_file(f) end\n```"}}]})");
  EXPECT_EQ(chat(settings()), "(no error)");
  EXPECT_EQ(last_reply_, "function on_file(f) end");
}

TEST_F(LlmChatTest, NoServerIsARequestFailureThatNamesTheUrlNotTheKey) {
  int closed_port = 0;
  {
    // Opening a server and letting it go yields a port that was free a moment ago and now has no
    // listener, so the connection is refused.
    ChatServer gone;
    closed_port = gone.port();
  }
  AiSettings s = settings();
  s.api_base = "http://127.0.0.1:" + std::to_string(closed_port);
  const std::string message = chat(s);
  // The root cause after this prefix depends on the system, so only the start and the closing
  // bracket are fixed. The base has no path, which is why the URL shows "/v1".
  const std::string prefix =
      "AI 请求失败:error sending request for url (http://127.0.0.1:" + std::to_string(closed_port) +
      "/v1/chat/completions)(根因: ";
  EXPECT_TRUE(message.starts_with(prefix)) << message;
  EXPECT_TRUE(message.ends_with(")")) << message;
  EXPECT_EQ(message.find("sk-test"), std::string::npos);
}

// The bases lack a scheme, use one that is not HTTP, lack a host, or have a space in the host. The
// first two name the real server's port, so a request that slipped out would be recorded.
TEST_F(LlmChatTest, UnusableAddressesSendNothing) {
  const std::string hostport = "127.0.0.1:" + std::to_string(server_.port());
  for (const std::string& base :
       {hostport, "ftp://" + hostport, std::string("http://"), std::string("http:// bad host/")}) {
    AiSettings s = settings();
    s.api_base = base;
    EXPECT_TRUE(chat(s).starts_with("AI 请求失败:")) << base;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(LlmChatTest, SlowServerRunsIntoTheTotalLimit) {
  // No answer at all: a failure before a response arrived.
  server_.handle([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(2s);
    res.set_content("{}", "application/json");
  });
  const std::string before = chat(settings());
  EXPECT_TRUE(before.starts_with("AI 请求失败:")) << before;
  EXPECT_NE(before.find("timed out"), std::string::npos) << before;

  // Headers, then a body that stalls: a failure while reading, with the status.
  server_.handle([](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    // Promises 100 bytes but sends 10 and then stalls past the 700 ms limit. The status line has
    // arrived by then, so the error can name it, unlike the first case.
    res.set_content_provider(100, "application/json",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 sink.write("{\"choices\"", 10);
                                 return true;
                               }
                               std::this_thread::sleep_for(2s);
                               return false;
                             });
  });
  const std::string during = chat(settings());
  EXPECT_TRUE(during.starts_with("AI 响应读取失败(HTTP 200 OK):error reading response body: "))
      << during;
  EXPECT_NE(during.find("timed out"), std::string::npos) << during;
}

TEST_F(LlmChatTest, ZeroSecondsMeansOne) {
  server_.handle([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(3s);
    res.set_content("{}", "application/json");
  });
  // Uses the overload that takes seconds, because quick() would replace the limit under test. The
  // handler sleeps 3 s, so a limit of 1 s runs out first.
  const std::string message = error_text([&] { llm_chat(settings(), "s", "u", 0); });
  EXPECT_NE(message.find("timed out after 1"), std::string::npos) << message;
}

TEST_F(LlmChatTest, TruncatedAndOversizedBodiesFailToRead) {
  server_.handle([](const httplib::Request&, httplib::Response& res) {
    // Only 5 of the 100 promised bytes arrive before the close, so the body is incomplete and must
    // not be parsed as if it were whole.
    res.set_content_provider(100, "application/json",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write("{\"a\":", 5);
                               return false;  // the connection closes short
                             });
  });
  EXPECT_TRUE(chat(settings()).starts_with("AI 响应读取失败(HTTP 200 OK):")) << chat(settings());

  // 9 << 20 is 9437184 bytes, above the limit of 8388608, which is 8 << 20. The time limit is
  // raised to 10 s so that the size ends the read and not the clock.
  server_.reply(200, std::string(9u << 20, ' '));
  LlmRequestConfig roomy = quick();
  roomy.timeout = 10s;
  const std::string big = chat(settings(), roomy);
  EXPECT_TRUE(big.starts_with("AI 响应读取失败(HTTP 200 OK):")) << big.substr(0, 200);
  EXPECT_NE(big.find("larger than 8388608 bytes"), std::string::npos) << big.substr(0, 200);
}

// A 307 asks the client to repeat the same POST elsewhere, which would hand the key and prompts to
// another address. The redirect has an empty body, so it is reported as not JSON, with nothing
// after the colon.
TEST_F(LlmChatTest, RedirectsAreNotFollowed) {
  ChatServer elsewhere;
  server_.handle([&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(elsewhere.base() + "/v1/chat/completions", 307);
  });
  EXPECT_EQ(chat(settings()),
            "AI 响应非 JSON(HTTP 307 Temporary Redirect),请检查 API 地址与协议设置;响应开头:");
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(LlmChatTest, ProxyVariablesAreHonoured) {
  // A plain server can play the proxy, as it answers the forwarded request itself. The no_proxy
  // entries from SetUp must go first, since they exempt 127.0.0.1.
  ChatServer proxy;
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  ::setenv("http_proxy", proxy.base().c_str(), 1);
  EXPECT_EQ(chat(settings()), "(no error)");
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(LlmChatTest, HttpsWithACertificateTheClientTrusts) {
  TempDir dir;
  const std::string cert = (dir.path() / "cert.pem").string();
  const std::string key = (dir.path() / "key.pem").string();
  // The certificate is self-signed, so the same file can serve as the client's list of
  // authorities. The address goes in subjectAltName because the client connects to an IP address
  // and checks the certificate against it.
  const std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
      "-nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
      "-keyout '" +
      key + "' -out '" + cert + "' 2>/dev/null";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "openssl could not make a certificate";
  ChatServer secure(cert, key);
  AiSettings s = settings();
  s.api_base = secure.base("https") + "/v1";

  LlmRequestConfig trusting = quick();
  trusting.ca_file = cert;
  EXPECT_EQ(chat(s, trusting), "(no error)");
  EXPECT_EQ(last_reply_, "pong");
  EXPECT_EQ(secure.only_request().header("Authorization"), "Bearer sk-test");

  // The system's authorities do not know the certificate: refused before anything is sent.
  const std::string refused = chat(s, quick());
  EXPECT_TRUE(refused.starts_with("AI 请求失败:")) << refused;
  // The count is still 1 from the trusted call above, so the refused one delivered no request.
  EXPECT_EQ(secure.requests().size(), 1u);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// A parser that called itself for each level could run out of stack at 100000 levels. The closed
// form is valid JSON of the wrong shape, and the unclosed one is not JSON. At 200000 bytes the
// body stays far below the size limit, so it is really parsed.
TEST_F(LlmChatTest, DeeplyNestedReplyIsOnlyTheWrongShape) {
  const std::size_t depth = 100000;
  server_.reply(200, std::string(depth, '[') + std::string(depth, ']'));
  EXPECT_EQ(chat(settings()), "响应缺少 choices[0].message.content");
  server_.reply(200, std::string(depth, '['));
  EXPECT_TRUE(chat(settings()).starts_with("AI 响应非 JSON(HTTP 200 OK)"));
}

}  // namespace
}  // namespace tw
