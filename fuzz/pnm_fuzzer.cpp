/*
 * Feeds arbitrary bytes straight to the PNM decoder from memory, tolerating only tw::Error.
 */
#include <cstddef>
#include <cstdint>

#include "base/error.hpp"
#include "imaging/formats/pnm_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    tw::decode_pnm({data, size});
  } catch (const tw::Error&) {
  }
  return 0;
}
