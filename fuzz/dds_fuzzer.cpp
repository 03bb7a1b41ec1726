/*
 * Feeds arbitrary bytes, wrapped as an in-memory file, to the DDS decoder; a tw::Error counts as a
 * normal refusal.
 */
#include <cstddef>
#include <cstdint>

#include "base/error.hpp"
#include "fuzz/memory_file.hpp"
#include "imaging/formats/dds_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tw::fuzz::MemoryFile memory(data, size);
  try {
    tw::decode_dds(memory.open());
  } catch (const tw::Error&) {
  }
  return 0;
}
