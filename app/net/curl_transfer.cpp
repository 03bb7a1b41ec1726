/*
 * Sets up libcurl once for the process and puts the shared options on a handle; running the
 * transfer is left to the caller.
 */
#include "app/net/curl_transfer.hpp"

namespace tw {

CURLcode curl_ready() {
  // The first call initialises this static while concurrent callers wait; a failure is returned
  // again to later callers, not retried.
  static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
  return ready;
}

void set_checked_transfer(CURL* c, const CheckedTransfer& transfer, char* error_buffer) {
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_URL, transfer.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, transfer.protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!transfer.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, transfer.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, transfer.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(transfer.connect_timeout.count()));
}

}  // namespace tw
