#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/error.hpp"

namespace tw {

// A failed chat exchange. The message is the text for the user; the kind, the response's
// status text and the client's or service's own detail stay inside the request layer.
class AiError : public Error {
 public:
  AiError(std::string code, std::string message, std::optional<std::string> status = {},
          std::optional<std::string> detail = {})
      : Error(std::move(message)),
        code_(std::move(code)),
        status_(std::move(status)),
        detail_(std::move(detail)) {}

  const std::string& code_key() const { return code_; }
  const std::optional<std::string>& status() const { return status_; }
  const std::optional<std::string>& detail() const { return detail_; }

 private:
  std::string code_;
  std::optional<std::string> status_;
  std::optional<std::string> detail_;
};

}  // namespace tw
