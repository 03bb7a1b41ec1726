#pragma once

#include <cstdint>

#include "imaging/formats/bmp_header.hpp"
#include "imaging/image_dimensions.hpp"
#include "imaging/input_file.hpp"

namespace tw {

enum class IcoImageKind { Png, Bmp };

// The directory entry an ICO file is read through, and what its image holds.
struct IcoEntry {
  std::uint16_t index = 0;      // position in the directory
  std::uint32_t dir_width = 0;  // as the directory states it, 0 read as 256
  std::uint32_t dir_height = 0;
  std::uint16_t bit_count = 0;  // as the directory states it
  std::uint64_t offset = 0;     // of the embedded image in the file
  std::uint32_t size = 0;       // of the embedded image, inside the file
  IcoImageKind kind = IcoImageKind::Bmp;
  // The size of the embedded image as its own header gives it (for a BMP image, half the stored
  // height, which also covers the AND mask). This is the size of the decoded picture.
  Dimensions dimensions;
  BmpInfo bitmap;  // the header of a BMP image
};

// An icon holds the same picture at several sizes; we use the largest. The entry with the most
// pixels by the directory's width x height wins, a tie goes to the higher directory bit count,
// and a remaining tie to the earlier entry. The chosen entry's image must lie inside the file and
// start with a PNG signature and IHDR chunk or a BMP information header (without file header)
// that parse_bmp_info accepts, for uncompressed or bit-field pixels.
IcoEntry select_ico_entry(const InputFile& file);

}  // namespace tw
