/*
 * Runs one blocking download and hands the body to the sink piece by piece. libcurl calls
 * `on_body` and `on_progress` from inside `curl_easy_perform`; they share an `Exchange` with
 * `http_get` and can only stop the transfer through their return values. The reason is therefore
 * noted in the `Exchange` and turned into an exception after the transfer returns.
 */
#include "app/update/http_get.hpp"

#include <curl/curl.h>

#include <cstddef>
#include <exception>
#include <memory>

#include "app/net/curl_transfer.hpp"
#include "base/error.hpp"

namespace tw {

namespace {

struct Exchange {
  CURL* curl = nullptr;
  const HttpGetSink* sink = nullptr;
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  long status = 0;
  bool started = false;
  bool too_large = false;
  std::exception_ptr failure;  // thrown by the sink
};

// The first piece of the body: the status is known, the headers complete.
bool start(Exchange& ex) {
  // Any other status is refused here, so the sink never sees the body of an error page.
  curl_easy_getinfo(ex.curl, CURLINFO_RESPONSE_CODE, &ex.status);
  if (ex.status != 200) return false;
  curl_off_t length = -1;
  curl_easy_getinfo(ex.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // An announced length over the limit ends the exchange before the sink hears of it; an unknown
  // length is -1 and is left to the running count in `on_body`.
  if (length >= 0 && static_cast<std::uint64_t>(length) > ex.max_bytes) {
    ex.too_large = true;
    return false;
  }
  ex.started = true;
  if (ex.sink->on_start)
    ex.sink->on_start(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
  return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  try {
    if (!ex->started && !start(*ex)) return 0;
    // Counted before the piece is passed on: with a limit of 100 and 90 received, a piece of 20 is
    // refused whole.
    ex->received += n;
    if (ex->received > ex->max_bytes) {
      ex->too_large = true;
      return 0;  // ends the transfer with a write error
    }
    if (ex->sink->on_bytes) ex->sink->on_bytes(std::string_view(data, n));
  } catch (...) {
    // An exception must not unwind through libcurl's C frames, so it is kept here and rethrown by
    // `http_get`.
    ex->failure = std::current_exception();
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* request = static_cast<const HttpGet*>(user);
  return request->cancelled && request->cancelled() ? 1 : 0;
}

}  // namespace

void http_get(const HttpGet& request, const HttpGetSink& sink) {
  if (const CURLcode ready = curl_ready(); ready != CURLE_OK)
    throw Error(std::string("curl_global_init failed: ") + curl_easy_strerror(ready));
  CurlEasy curl(curl_easy_init());
  if (!curl) throw Error("curl_easy_init failed");
  Exchange ex;
  ex.curl = curl.get();
  ex.sink = &sink;
  ex.max_bytes = request.max_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  set_checked_transfer(
      c, {request.url, "https", request.ca_file, request.user_agent, request.connect_timeout},
      error_buffer);
  // Fewer than 1 byte a second, for the whole stall timeout, ends the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  // A body the server compressed would be counted before it is unpacked; ask for none.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  if (request.cancelled) {
    // libcurl calls the progress function only while NOPROGRESS is 0.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &request);
  }

  const CURLcode rc = curl_easy_perform(c);
  // The specific causes are tested before `rc`, since a refusal by `on_body` shows there only as a
  // write error.
  if (ex.failure) std::rethrow_exception(ex.failure);
  const auto where = "Failed to download " + request.url;
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw Error("the download was stopped").context(where);
  if (ex.too_large)
    throw Error("the answer is larger than " + std::to_string(request.max_bytes) + " bytes")
        .context(where);
  if (!ex.started) {
    // Read again because `start` may not have run, as with an error answer without a body. A
    // status of 0 means no answer came, which `rc` reports below.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &ex.status);
    if (ex.status != 0 && ex.status != 200)
      throw Error("the server answered with status " + std::to_string(ex.status)).context(where);
  }
  if (rc != CURLE_OK)
    throw Error(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc)).context(where);
  // An empty body never reaches the write function.
  if (!ex.started && !start(ex)) throw Error("the answer was refused").context(where);
}

std::string http_get_text(const HttpGet& request) {
  std::string body;
  http_get(request, {nullptr, [&](std::string_view bytes) { body.append(bytes); }});
  return body;
}

}  // namespace tw
