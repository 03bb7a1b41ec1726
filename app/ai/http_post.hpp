#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tw {

// One POST exchange through libcurl: certificate verification on, proxy variables honoured,
// redirects never followed (a redirect to another host would carry the request's
// credentials there), only http and https.
struct HttpPost {
  std::string url;
  std::vector<std::string> headers;  // "Name: value", in order
  std::string body;
  std::string user_agent;
  std::chrono::milliseconds timeout{0};          // the whole exchange
  std::chrono::milliseconds connect_timeout{0};  // establishing the connection
  std::size_t max_body = 0;                      // bytes read into memory at most
  std::filesystem::path ca_file;                 // empty: the system's authorities
  std::stop_token stop;                          // a stop ends the exchange within about a second
};

struct HttpReply {
  long status = 0;
  std::string body;
};

// Why an exchange failed. `stage` says whether a response had arrived; `description` is the
// client's account of the failure and `root_cause` the innermost reason. Neither holds a header.
class HttpFailure : public Error {
 public:
  enum class Stage { client, request, read, stopped };
  HttpFailure(Stage stage, std::string description, std::string root_cause, long status = 0)
      : Error(description),
        stage(stage),
        description(std::move(description)),
        root_cause(std::move(root_cause)),
        status(status) {}

  Stage stage;
  std::string description;
  std::string root_cause;
  long status;  // of the response, when one arrived
};

// Sends the request and reads the whole reply. Throws HttpFailure.
HttpReply http_post(const HttpPost& request);

}  // namespace tw
