#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/ai/ai_error.hpp"

namespace tw {

// The settings a request uses: base, key and model trimmed, the base defaulted.
struct ResolvedAiSettings {
  std::string api_base;
  std::string api_key;
  std::string model;
  bool anthropic = false;  // the messages form; otherwise chat completions
};

struct LlmRequestConfig {
  std::string user_agent;
  std::chrono::milliseconds timeout{0};          // the whole exchange
  std::chrono::milliseconds connect_timeout{0};  // establishing the connection
  std::uint32_t max_tokens = 2000;               // sent in the messages form only
  std::size_t max_body = 8u << 20;               // a reply larger than this fails to read
  std::filesystem::path ca_file;                 // empty: the system's authorities
  std::stop_token stop;                          // a stop ends the exchange
};

// The request body of each form: compact JSON, keys in byte order, non-ASCII unescaped.
std::string chat_completions_body(std::string_view model, std::string_view system,
                                  std::string_view user);
std::string messages_body(std::string_view model, std::string_view system, std::string_view user,
                          std::uint32_t max_tokens);

// One exchange with the chat service in the settings' form. Returns the reply text (trimmed,
// not yet stripped of a code fence); throws AiError.
std::string chat_request(const ResolvedAiSettings& settings, const LlmRequestConfig& config,
                         std::string_view system, std::string_view user);

}  // namespace tw
