// The update server's answer: the manifest reader for this platform, and the version reader on
// the same text.
#include <cstdint>
#include <string_view>

#include "app/update/manifest.hpp"
#include "app/update/version.hpp"
#include "base/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    tw::parse_update_manifest(text, "linux-x86_64");
  } catch (const tw::Error&) {
  }
  tw::parse_version(text);
  return 0;
}
