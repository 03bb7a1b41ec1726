/*
 * Carries out one chat exchange: checks the settings, builds the address, headers and JSON body
 * for one of two protocols, posts them and returns the reply text. settings.anthropic picks the
 * protocol twice, once for the request and once for the extractor that reads the answer, and the
 * two choices must agree. Each failure handled here becomes an AiError with its own code, a text
 * for the user and, where known, the HTTP status and a detail. The answer is checked as JSON
 * before its status is looked at, so an HTML error page is reported as not being JSON.
 */
#include "app/ai/chat_request.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/ai/ai_endpoint.hpp"
#include "app/ai/ai_error.hpp"
#include "app/ai/chat_reply.hpp"
#include "app/ai/http_post.hpp"
#include "app/ai/http_status.hpp"
#include "base/utf8.hpp"

namespace tw {

namespace {

using nlohmann::json;

// An indent of -1 puts everything on one line. Invalid UTF-8 in a prompt or script is written as
// replacement characters; the library's default handler would throw instead.
std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string request_failed(const std::string& description, const std::string& root_cause) {
  return "AI 请求失败:" + description + "(根因: " + root_cause + ")";
}

// A key or model that holds a control character could split a header line; it is refused
// before anything is sent.
void refuse_control_characters(std::string_view value, std::string_view what) {
  // Read as unsigned char because a signed one would make the bytes of non-ASCII text negative,
  // and thus below 0x20. As it is, a line feed (0x0a) is refused and 0xe4 passes.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) {
      const std::string description =
          "builder error: the " + std::string(what) + " holds a control character";
      throw AiError("ai.request_failed", request_failed(description, "invalid HTTP header value"),
                    std::nullopt, description);
    }
  }
}

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n)
    next_code_point(text, pos);
  return text.substr(0, pos);
}

// Also true for an empty text, where nothing is found either.
bool only_json_space(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

}  // namespace

std::string chat_completions_body(std::string_view model, std::string_view system,
                                  std::string_view user) {
  // This json type sorts its keys, so "messages" precedes "model" in the text whatever the order
  // of the assignments.
  json body = json::object();
  body["messages"] = json::array(
      {json{{"content", system}, {"role", "system"}}, json{{"content", user}, {"role", "user"}}});
  body["model"] = model;
  return compact(body);
}

std::string messages_body(std::string_view model, std::string_view system, std::string_view user,
                          std::uint32_t max_tokens) {
  json body = json::object();
  body["max_tokens"] = max_tokens;
  // The system text is a field of its own in this protocol, not a message, so the list holds the
  // user's message alone. json::array makes it a list even with one element.
  body["messages"] = json::array({json{{"content", user}, {"role", "user"}}});
  body["model"] = model;
  body["system"] = system;
  return compact(body);
}

std::string chat_request(const ResolvedAiSettings& settings, const LlmRequestConfig& config,
                         std::string_view system, std::string_view user) {
  // These checks come before the request is built, so unusable settings fail without any network
  // traffic. The missing key is reported first when both are empty.
  if (settings.api_key.empty()) throw AiError("ai.missing_key", "未配置 API Key(设置 → AI)");
  if (settings.model.empty()) throw AiError("ai.missing_model", "未配置模型名(设置 → AI)");
  refuse_control_characters(settings.api_key, "API key");
  refuse_control_characters(settings.model, "model name");

  HttpPost post;
  post.user_agent = config.user_agent;
  post.timeout = config.timeout;
  post.connect_timeout = config.connect_timeout;
  post.max_body = config.max_body;
  post.ca_file = config.ca_file;
  post.stop = config.stop;
  // config.max_tokens goes only into the messages body; the chat-completions body carries no
  // limit.
  if (settings.anthropic) {
    post.url = ai_endpoint_url(settings.api_base, "messages");
    post.headers = {"x-api-key: " + settings.api_key, "anthropic-version: 2023-06-01",
                    "Accept: application/json"};
    post.body = messages_body(settings.model, system, user, config.max_tokens);
  } else {
    post.url = ai_endpoint_url(settings.api_base, "chat/completions");
    post.headers = {"Authorization: Bearer " + settings.api_key, "Accept: application/json"};
    post.body = chat_completions_body(settings.model, system, user);
  }
  post.headers.push_back("Content-Type: application/json");

  HttpReply reply;
  try {
    reply = http_post(post);
  } catch (const HttpFailure& failure) {
    // A client failure and a stop have no status. A read failure comes after the status arrived,
    // so its text names it, which tells a broken answer from a service that never replied.
    switch (failure.stage) {
      case HttpFailure::Stage::client:
        throw AiError("ai.client_failed", "HTTP 客户端初始化失败:" + failure.description);
      case HttpFailure::Stage::stopped:
        throw AiError("ai.cancelled", "AI 请求已取消");
      case HttpFailure::Stage::request:
        throw AiError("ai.request_failed", request_failed(failure.description, failure.root_cause),
                      std::nullopt, failure.description);
      case HttpFailure::Stage::read: {
        const std::string status = http_status_text(failure.status);
        throw AiError("ai.read_failed",
                      "AI 响应读取失败(HTTP " + status + "):" + failure.description, status,
                      failure.description);
      }
    }
  }

  const std::string status = http_status_text(reply.status);
  // The body may be any bytes; it is made valid UTF-8 first, which first_chars relies on when the
  // start of the answer is quoted in an error.
  const std::string text = to_text_lossy(reply.body);
  // JSON's own white space may surround the value, nothing else: a byte-order mark is refused.
  json parsed = json::parse(text, nullptr, false);
  // With exceptions off, a failed parse gives a discarded value. The byte-order mark needs its own
  // test because the parser skips a leading one and would accept the text.
  if (parsed.is_discarded() || text.starts_with("\xEF\xBB\xBF") || only_json_space(text))
    throw AiError("ai.not_json",
                  "AI 响应非 JSON(HTTP " + status +
                      "),请检查 API 地址与协议设置;响应开头:" + std::string(first_chars(text, 120)),
                  status);

  // Reached only with valid JSON. If /error/message is missing, is not a string or runs through a
  // value of another kind, service_message stays empty.
  if (reply.status < 200 || reply.status > 299) {
    static const json::json_pointer kMessage("/error/message");
    std::string service_message;
    try {
      if (parsed.contains(kMessage) && parsed.at(kMessage).is_string())
        service_message = parsed.at(kMessage).get<std::string>();
    } catch (const json::exception&) {
    }
    const std::string message = "AI 服务错误 HTTP " + status + " " + service_message;
    // Without a service message the text would end in the space put after the status, so the end
    // is trimmed.
    throw AiError("ai.http_error", std::string(trim_end_white_space(message)), status,
                  service_message);
  }
  return settings.anthropic ? extract_messages_reply(parsed)
                            : extract_chat_completion_reply(parsed);
}

}  // namespace tw
