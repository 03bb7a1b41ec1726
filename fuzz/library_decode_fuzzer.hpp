#pragma once

// One library-backed decoder, reached the way the product reaches it: through decode_image on
// a regular file. Each format is its own program so that a long run spends its time on one
// library.
#include <cstdint>
#include <new>

#include "base/error.hpp"
#include "fuzz/memory_file.hpp"
#include "imaging/decode.hpp"

namespace tw::fuzz {

inline int decode_one(ImageFormat format, const std::uint8_t* data, std::size_t size) {
  const MemoryFile memory(data, size);
  try {
    decode_image(format, memory.open());
  } catch (const Error&) {
  }
  return 0;
}

}  // namespace tw::fuzz

#define TIDEWELL_DECODE_FUZZER(format)                                                \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    return tw::fuzz::decode_one(tw::ImageFormat::format, data, size);                 \
  }
