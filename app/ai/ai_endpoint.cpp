#include "app/ai/ai_endpoint.hpp"

namespace tw {

std::string ai_endpoint_url(std::string_view base, std::string_view suffix) {
  std::string_view b = base;
  while (b.ends_with('/'))
    b.remove_suffix(1);
  const std::string with_slash = "/" + std::string(suffix);
  if (b.ends_with(with_slash)) return std::string(b);

  std::string_view host_and_path = b;
  if (const auto scheme_end = b.find("://"); scheme_end != std::string_view::npos) {
    host_and_path = b.substr(scheme_end + 3);
    if (const auto next = host_and_path.find("://"); next != std::string_view::npos)
      host_and_path = host_and_path.substr(0, next);
  }
  const bool has_path = host_and_path.find('/') != std::string_view::npos;
  return std::string(b) + (has_path ? "/" : "/v1/") + std::string(suffix);
}

}  // namespace tw
