#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// One GET over https through libcurl: certificates verified, redirects never followed (a
// 3xx is a failure like any status other than 200), proxy variables honoured.
struct HttpGet {
  std::string url;
  std::string user_agent;
  std::filesystem::path ca_file;  // empty: the system's authorities
  std::uint64_t max_bytes = 0;    // of the body; more fails the exchange
  std::chrono::milliseconds connect_timeout{30'000};
  // Without a byte for this long the exchange fails; a slow but moving download goes on.
  std::chrono::seconds stall_timeout{60};
  // Asked every so often; true ends the exchange with a failure.
  std::function<bool()> cancelled;
};

struct HttpGetSink {
  // Once, when a 200 answer's headers are in: the announced length, if any.
  std::function<void(std::optional<std::uint64_t> length)> on_start;
  // Each piece of the body, in order.
  std::function<void(std::string_view bytes)> on_bytes;
};

// Runs the exchange to its end; throws tw::Error when it fails, the status is not 200 or the
// body is larger than `max_bytes` or shorter than announced. An exception from the sink ends
// the exchange and is passed on.
void http_get(const HttpGet& request, const HttpGetSink& sink);

// The whole body in memory.
std::string http_get_text(const HttpGet& request);

}  // namespace tw
