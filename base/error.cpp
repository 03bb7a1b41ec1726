/*
 * Builds errors from a chain of messages and an optional system code. Constructors and context
 * calls end in rebuild, which keeps the joined text in step with the chain, so what() can return a
 * pointer to it.
 */
#include "base/error.hpp"

#include <fmt/format.h>

#include <cstddef>

namespace tw {

Error::Error(std::string message) : chain_{std::move(message)} {
  rebuild();
}

Error::Error(std::vector<std::string> chain, std::error_code code)
    : chain_(std::move(chain)), code_(code) {
  rebuild();
}

Error Error::from_errno(int err) {
  return from_code(std::error_code(err, std::generic_category()));
}

Error Error::from_code(std::error_code code) {
  return Error({fmt::format("{} (os error {})", code.message(), code.value())}, code);
}

// Leaves this error as it is and hands its code on to the copy.
Error Error::context(std::string outer) const& {
  std::vector<std::string> chain;
  chain.reserve(chain_.size() + 1);
  chain.push_back(std::move(outer));
  chain.insert(chain.end(), chain_.begin(), chain_.end());
  return Error(std::move(chain), code_);
}

// A temporary error reuses its own chain instead of copying it.
Error Error::context(std::string outer) && {
  chain_.insert(chain_.begin(), std::move(outer));
  rebuild();
  return std::move(*this);
}

// The chain {"a", "b"} becomes "a: b".
void Error::rebuild() {
  full_.clear();
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    if (i > 0) full_ += ": ";
    full_ += chain_[i];
  }
}

}  // namespace tw
