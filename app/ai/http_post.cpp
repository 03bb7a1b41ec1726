/*
 * Runs one blocking POST on a libcurl easy handle and returns the reply or throws an HttpFailure
 * naming the stage reached. http_post() readies libcurl, checks the address, then sets up headers
 * and options before performing the transfer. Meanwhile libcurl calls back into the functions
 * here, which share one Exchange: the body gathers there beside two flags. After a failure, those
 * flags and libcurl's result code decide the stage and cause reported.
 */
#include "app/ai/http_post.hpp"

#include <curl/curl.h>

#include <memory>

#include "app/net/curl_transfer.hpp"

namespace tw {

namespace {

struct CurlFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

void global_init() {
  if (const CURLcode ready = curl_ready(); ready != CURLE_OK)
    throw HttpFailure(HttpFailure::Stage::client, "curl_global_init failed",
                      curl_easy_strerror(ready));
}

// The header and body callbacks get this as a raw pointer, so it has to outlive
// curl_easy_perform().
struct Exchange {
  CURL* curl = nullptr;
  std::size_t max_body = 0;
  bool arrived = false;  // a final (not 1xx) response's headers are complete
  bool too_large = false;
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  // libcurl hands over one header line at a time, and a bare CRLF ends a block of headers. An
  // interim block with code 100 leaves `arrived` false; the block of a 200 after it sets the flag.
  if (n == 2 && data[0] == '\r' && data[1] == '\n') {
    long code = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) ex->arrived = true;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  ex->arrived = true;
  // The limit itself still fits: with max_body 8 and 5 bytes held, 3 more are kept, while 4 more
  // are refused whole.
  if (ex->body.size() + n > ex->max_body) {
    ex->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  ex->body.append(data, n);
  return n;
}

// libcurl asks at least once a second, also while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// The address must parse, name http or https, and have a host; anything else would leave the
// choice of scheme or target to guesswork.
void check_url(const std::string& url) {
  std::unique_ptr<CURLU, CurlFree> parsed(curl_url());
  if (!parsed) throw HttpFailure(HttpFailure::Stage::client, "curl_url failed", "out of memory");
  const auto fail = [&](const std::string& why) {
    throw HttpFailure(HttpFailure::Stage::request, "builder error for url (" + url + ")", why);
  };
  // With no flags set, curl_url_set() supplies no scheme of its own, so "example.org/v1" is
  // refused here.
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
      rc != CURLUE_OK)
    fail(std::string("relative URL without a base or unusable URL: ") + curl_url_strerror(rc));
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr ||
      *host == '\0') {
    // fail() throws, so the curl_free() after this block would not run on this path.
    curl_free(host);
    fail("URL has no host");
  }
  curl_free(host);
}

}  // namespace

HttpReply http_post(const HttpPost& request) {
  global_init();
  check_url(request.url);
  CurlEasy curl(curl_easy_init());
  if (!curl)
    throw HttpFailure(HttpFailure::Stage::client, "curl_easy_init failed", "curl_easy_init failed");

  curl_slist* raw_headers = nullptr;
  std::unique_ptr<curl_slist, CurlFree> headers;
  const auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(raw_headers, line.c_str());
    if (next == nullptr)
      throw HttpFailure(HttpFailure::Stage::client, "curl_slist_append failed", "out of memory");
    raw_headers = next;
    // From the second line on, curl_slist_append() returns the same head that `headers` already
    // owns. Without the release, reset() would free the very list it is taking over.
    headers.release();
    headers.reset(raw_headers);
  };
  for (const std::string& line : request.headers)
    add_header(line);
  add_header("Expect:");  // send the body at once, never wait for a 100 Continue

  Exchange ex;
  ex.curl = curl.get();
  ex.max_body = request.max_body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  set_checked_transfer(
      c, {request.url, "http,https", request.ca_file, request.user_agent, request.connect_timeout},
      error_buffer);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps this pointer and makes no copy, so request.body must stay unchanged until the
  // transfer ends. The explicit size below lets the body contain NUL bytes.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, raw_headers);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  if (request.stop.stop_possible()) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &request.stop);
  }

  if (request.stop.stop_requested())
    throw HttpFailure(HttpFailure::Stage::stopped, "request stopped", "request stopped");
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK) return HttpReply{status, std::move(ex.body)};

  if (rc == CURLE_ABORTED_BY_CALLBACK)
    throw HttpFailure(HttpFailure::Stage::stopped, "request stopped", "request stopped");
  std::string cause = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
  // Refusing bytes in on_body() leaves libcurl with a mere write error, so the limit is named as
  // the cause instead.
  if (ex.too_large)
    cause = "response body larger than " + std::to_string(request.max_body) + " bytes";
  // The same error, a timeout for instance, counts as a read failure once a response has begun and
  // as a request failure before that.
  if (ex.arrived)
    throw HttpFailure(HttpFailure::Stage::read, "error reading response body: " + cause, cause,
                      status);
  throw HttpFailure(HttpFailure::Stage::request,
                    "error sending request for url (" + request.url + ")", cause);
}

}  // namespace tw
