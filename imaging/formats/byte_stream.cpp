#include "imaging/formats/byte_stream.hpp"

#include "base/error.hpp"

namespace tw {

std::uint8_t need(std::optional<std::uint8_t> byte) {
  if (!byte) throw Error("unexpected end of file");
  return *byte;
}

}  // namespace tw
