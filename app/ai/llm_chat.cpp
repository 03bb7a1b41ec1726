/*
 * Turns the user's AI settings into one chat exchange and a cleaned-up reply. The overload taking
 * a timeout builds the request limits, adds the stop token and hands over to the other one, which
 * resolves the settings, calls chat_request() and strips a code fence from its result.
 */
#include "app/ai/llm_chat.hpp"

#include <algorithm>

#include "app/ai/ai_error.hpp"
#include "app/ai/chat_reply.hpp"
#include "base/error.hpp"
#include "base/text.hpp"

namespace tw {

LlmRequestConfig llm_request_config(std::uint64_t timeout_secs) {
  LlmRequestConfig config;
  config.user_agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";
  // Seconds beyond what a millisecond count holds would never end anyway.
  const std::uint64_t secs = std::clamp<std::uint64_t>(timeout_secs, 1, 1'000'000'000);
  // A timeout of 0 seconds has become 1 by now, since libcurl reads a zero limit as no limit at
  // all.
  config.timeout = std::chrono::seconds(secs);
  config.connect_timeout = std::chrono::seconds(5);
  return config;
}

ResolvedAiSettings resolve_ai_settings(const AiSettings& settings) {
  ResolvedAiSettings resolved;
  resolved.anthropic = settings.api_protocol == "anthropic";
  resolved.api_base = std::string(trim_white_space(settings.api_base));
  if (resolved.api_base.empty()) resolved.api_base = kDefaultApiBase;
  resolved.api_key = std::string(trim_white_space(settings.api_key));
  resolved.model = std::string(trim_white_space(settings.model));
  return resolved;
}

std::string llm_chat(const AiSettings& settings, std::string_view system, std::string_view user,
                     const LlmRequestConfig& config) {
  try {
    return strip_code_fence(chat_request(resolve_ai_settings(settings), config, system, user));
  } catch (const AiError& e) {
    // Just the message is carried over; whatever else the AiError holds ends here.
    throw Error(e.message());
  }
}

std::string llm_chat(AiSettings settings, std::string_view system, std::string_view user,
                     std::uint64_t timeout_secs, std::stop_token stop) {
  LlmRequestConfig config = llm_request_config(timeout_secs);
  config.stop = std::move(stop);
  return llm_chat(settings, system, user, config);
}

}  // namespace tw
