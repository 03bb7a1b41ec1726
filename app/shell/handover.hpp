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

// The most a hand-over message may hold: the few hundred bytes a launch needs. A peer that sends
// more is dropped before anything of it is parsed.
inline constexpr std::size_t kMaxHandoverBytes = 512;

// The message for `handover`, never longer than kMaxHandoverBytes. The arguments say what the
// launch is for (`--background` leaves the window alone), so they are never cut or left out:
// the folder is left out when they would not fit with it, and then a token too long to be a
// launcher's. Throws tw::Error (E2BIG) when the arguments alone do not fit.
std::string encode_handover(const Handover& handover);
// Nothing for text that is not a handover.
std::optional<Handover> decode_handover(std::string_view text);

}  // namespace tw
