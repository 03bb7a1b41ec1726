/*
 * Checks the eight-byte magic and takes width and height from the two big-endian words after it; a
 * zero size is left to the caller.
 */
#include "imaging/formats/farbfeld_header.hpp"

#include <cstring>
#include <string>

#include "base/error.hpp"
#include "imaging/byte_order.hpp"

namespace tw {

FarbfeldHeader read_farbfeld_header(const InputFile& file) {
  std::uint8_t head[kFarbfeldHeaderBytes];
  file.read_exact_at(0, head);
  if (std::memcmp(head, "farbfeld", 8) != 0) throw Error("not a Farbfeld file");
  return {{load_be32(head + 8), load_be32(head + 12)}};
}

}  // namespace tw
