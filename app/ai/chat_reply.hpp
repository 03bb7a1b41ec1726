#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tw {

// The reply text of a chat-completions answer: the trimmed string at
// /choices/0/message/content. Throws AiError ("ai.bad_shape" when there is no such string,
// "ai.empty_response" when it is blank).
std::string extract_chat_completion_reply(const nlohmann::json& reply);

// The reply text of a messages answer: every "text" block of /content joined, then trimmed.
// Throws AiError ("ai.empty_response") when nothing is left.
std::string extract_messages_reply(const nlohmann::json& reply);

// The reply trimmed, and without one Markdown code fence that encloses all of it (an info
// string of ASCII letters and digits allowed). Anything else is left as it is.
std::string strip_code_fence(std::string_view text);

// `text` without trailing White_Space characters.
std::string_view trim_end_white_space(std::string_view text);

}  // namespace tw
