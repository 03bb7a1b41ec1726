/*
 * Collects header text byte by byte up to a line feed; a file ending first throws through need,
 * and a carriage return stays in the line.
 */
#include "imaging/formats/byte_stream.hpp"

#include "base/error.hpp"

namespace tw {

std::uint8_t need(std::optional<std::uint8_t> byte) {
  if (!byte) throw Error("unexpected end of file");
  return *byte;
}

std::string read_header_line(ByteStream& in) {
  constexpr std::size_t kMaxLine = 4096;
  std::string line;
  for (std::uint8_t c = need(in.next()); c != '\n'; c = need(in.next())) {
    if (line.size() >= kMaxLine) throw Error("header line too long");
    line.push_back(static_cast<char>(c));
  }
  return line;
}

}  // namespace tw
