#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tw {

// Z85 text of `bytes`, whose length must be a multiple of 4 (5 characters per 4 bytes).
std::string z85_encode(std::span<const std::uint8_t> bytes);

// The per-launch key every page call must carry: 16 bytes from the system's random-number
// generator as 20 characters of Z85. Throws tw::Error when no random bytes can be had.
std::string make_invoke_key();

// Compares in time independent of where the texts differ.
bool same_key(std::string_view a, std::string_view b) noexcept;

}  // namespace tw
