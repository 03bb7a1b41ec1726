#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/ai/ai_settings.hpp"
#include "app/ai/chat_request.hpp"

namespace tw {

// The request settings every exchange uses: the browser-like user agent, a total limit of
// `timeout_secs` (at least one second), five seconds to connect.
LlmRequestConfig llm_request_config(std::uint64_t timeout_secs);

// The settings as a request uses them: base, key and model trimmed, an empty base replaced by
// the default one; the messages form only for a protocol of exactly "anthropic".
ResolvedAiSettings resolve_ai_settings(const AiSettings& settings);

// One exchange with the configured chat service; returns the reply trimmed and without one
// enclosing code fence. Throws Error whose message alone is the text for the user; `stop` ends
// the exchange early with such an Error.
std::string llm_chat(AiSettings settings, std::string_view system, std::string_view user,
                     std::uint64_t timeout_secs, std::stop_token stop = {});

// As above, with the request settings given (tests shorten the limits or trust their own
// certificate with it).
std::string llm_chat(const AiSettings& settings, std::string_view system, std::string_view user,
                     const LlmRequestConfig& config);

}  // namespace tw
