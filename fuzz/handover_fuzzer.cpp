// A later launch's hand-over message, as the running instance reads it: whatever reads must
// write back to the same hand-over.
#include <cstdint>
#include <string_view>

#include "app/shell/handover.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto handover = tw::decode_handover(text);
  if (!handover) return 0;
  const auto again = tw::decode_handover(tw::encode_handover(*handover));
  if (!again || again->args != handover->args || again->cwd != handover->cwd ||
      again->activation_token != handover->activation_token)
    __builtin_trap();
  return 0;
}
