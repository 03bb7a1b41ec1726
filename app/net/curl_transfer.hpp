#pragma once

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace tw {

struct CurlEasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;

// libcurl's process-wide set-up, done once; its result for every later caller.
CURLcode curl_ready();

// What every request of ours shares: where it goes, which schemes it may use, whom it trusts.
struct CheckedTransfer {
  const std::string& url;
  const char* protocols;                 // "https", or "http,https"
  const std::filesystem::path& ca_file;  // empty: the system's authorities
  const std::string& user_agent;
  std::chrono::milliseconds connect_timeout;
};

// Sets `transfer` on `curl`: no redirects (a server cannot send us elsewhere), the peer's
// certificate and name checked, no signals, and libcurl's own message in `error_buffer`
// (CURL_ERROR_SIZE bytes, alive until the transfer ends).
void set_checked_transfer(CURL* curl, const CheckedTransfer& transfer, char* error_buffer);

}  // namespace tw
