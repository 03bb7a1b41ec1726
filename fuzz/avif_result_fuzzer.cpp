// The AVIF reader a plan uses on its own results. Those are files the plan wrote, but another
// program may replace one in the output folder before the plan reads it back.
#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "imaging/formats/avif_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    tw::decode_avif(std::span<const std::uint8_t>(data, size));
  } catch (const tw::Error&) {
  }
  return 0;
}
