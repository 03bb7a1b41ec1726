#pragma once

#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tw {

// The one error type of the system. It carries a chain of messages, outermost first; each
// level that passes an error up may add its own context in front. Errors are thrown.
class Error : public std::exception {
 public:
  explicit Error(std::string message);
  // An operating-system failure, worded "No such file or directory (os error 2)".
  static Error from_errno(int err);
  static Error from_code(std::error_code code);

  // A new error whose cause is this one.
  [[nodiscard]] Error context(std::string outer) const&;
  [[nodiscard]] Error context(std::string outer) &&;

  // The outermost message alone.
  const std::string& message() const noexcept { return chain_.front(); }
  // Every message, outermost first.
  const std::vector<std::string>& chain() const noexcept { return chain_; }
  // The whole chain joined by ": ".
  const std::string& full() const noexcept { return full_; }
  const char* what() const noexcept override { return full_.c_str(); }

  // The operating-system error at the root of the chain, if there is one.
  std::error_code code() const noexcept { return code_; }

 private:
  Error(std::vector<std::string> chain, std::error_code code);
  void rebuild();

  std::vector<std::string> chain_;
  std::string full_;
  std::error_code code_;
};

// Runs `f`, turning any Error it throws into one with `outer` in front.
template <class F>
decltype(auto) with_context(std::string outer, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const Error& e) {
    throw e.context(std::move(outer));
  }
}

}  // namespace tw
