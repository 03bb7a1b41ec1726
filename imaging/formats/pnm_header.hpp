#pragma once

#include <cstdint>
#include <string>

#include "imaging/image_dimensions.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// White space between header tokens and between the samples of the plain kinds.
inline bool is_pnm_space(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct PnmHeader {
  char kind = 0;  // the digit of the magic: '1'-'3' plain text, '4'-'6' raw, '7' PAM
  Dimensions dimensions;
  std::uint32_t maxval = 1;       // 1 for bitmaps (P1, P4); else 1 to 65535
  std::uint32_t depth = 1;        // samples per pixel: 3 for P3/P6, DEPTH for PAM, else 1
  std::string tuple_type;         // PAM only; several TUPLTYPE lines are joined with a space
  std::uint64_t data_offset = 0;  // first byte after the header
  bool plain() const { return kind >= '1' && kind <= '3'; }
};

// Parses the header tokens (P1-P6, '#' comments allowed wherever white space is) or the PAM
// header lines (P7, up to ENDHDR), streaming, so a large file is read only as far as its header.
PnmHeader read_pnm_header(const InputFile& file);

}  // namespace tw
