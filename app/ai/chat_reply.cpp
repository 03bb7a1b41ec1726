/*
 * Takes the assistant's text out of a parsed service answer and cleans it. There is one extractor
 * for each of the two answer shapes, and both finish in non_empty_reply, so a blank answer raises
 * the same error for either. The fence and trailing-space helpers work on plain text and do not
 * depend on the extractors.
 */
#include "app/ai/chat_reply.hpp"

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/ai/ai_error.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tw {

namespace {

constexpr std::string_view kFence = "```";

AiError empty_response() {
  return AiError("ai.empty_response", "AI 返回空内容");
}

std::string non_empty_reply(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) throw empty_response();
  return std::string(trimmed);
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Walks forward, moving `end` past each character that is not white space: for "ab \n" it stops at
// 2, leaving "ab". Bytes that do not decode count as text and are kept. The result is a view into
// `text` and must not outlive it.
std::string_view trim_end_white_space(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto cp = next_code_point(text, pos);
    if (!cp || !is_white_space(*cp)) end = pos;
  }
  return text.substr(0, end);
}

std::string extract_chat_completion_reply(const nlohmann::json& reply) {
  static const nlohmann::json::json_pointer kContent("/choices/0/message/content");
  const nlohmann::json* content = nullptr;
  try {
    if (reply.contains(kContent)) content = &reply.at(kContent);
  } catch (const nlohmann::json::exception&) {
    // A step of the path of another kind (a string where an array should be): no content.
  }
  if (content == nullptr || !content->is_string())
    throw AiError("ai.bad_shape", "响应缺少 choices[0].message.content");
  return non_empty_reply(content->get_ref<const std::string&>());
}

std::string extract_messages_reply(const nlohmann::json& reply) {
  std::string joined;
  if (reply.is_object()) {
    const auto content = reply.find("content");
    if (content != reply.end() && content->is_array()) {
      for (const nlohmann::json& block : *content) {
        if (!block.is_object()) continue;
        const auto type = block.find("type");
        const auto text = block.find("text");
        // Blocks without a string text, or of another type, are skipped and not treated as errors;
        // if no text block remains, the joined text is empty and the reply counts as blank.
        if (type == block.end() || text == block.end() || !text->is_string()) continue;
        if (!type->is_string() || type->get_ref<const std::string&>() != "text") continue;
        joined += text->get_ref<const std::string&>();
      }
    }
  }
  return non_empty_reply(joined);
}

// For "```lua\nx = 1\n```" the info is "lua", `b` is "x = 1\n```" and the result is "x = 1". Each
// check that fails returns the trimmed text with its fence, as with the info "c++".
std::string strip_code_fence(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (!t.starts_with(kFence)) return std::string(t);
  const std::string_view a = t.substr(kFence.size());
  const auto line_end = a.find('\n');
  if (line_end == std::string_view::npos) return std::string(t);
  const std::string_view info = trim_white_space(a.substr(0, line_end));
  for (char c : info)
    if (!is_ascii_alnum(c)) return std::string(t);
  const std::string_view b = trim_end_white_space(a.substr(line_end + 1));
  if (!b.ends_with(kFence)) return std::string(t);
  // An empty block, "```\n```", needs its own case: nothing is left before the closing fence, so
  // the line-break test below would return the fences as text.
  if (b == kFence) return {};
  const std::string_view inside = b.substr(0, b.size() - kFence.size());
  // The closing fence must begin its own line; in "```\na```" it does not, and the text stays as
  // it is.
  if (!inside.ends_with('\n')) return std::string(t);
  return std::string(trim_white_space(inside));
}

}  // namespace tw
