#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// What a second launch hands to the running instance.
struct Handover {
  std::vector<std::string> args;
  std::string cwd;
  std::string activation_token;  // empty when the launcher gave none
};

// The most a hand-over message may hold; a peer that sends more is dropped.
inline constexpr std::size_t kMaxHandoverBytes = 256 * 1024;

std::string encode_handover(const Handover& handover);
// Nothing for text that is not a handover.
std::optional<Handover> decode_handover(std::string_view text);

}  // namespace tw
