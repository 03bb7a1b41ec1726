#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tw {

// The item types an AVIF file lists ("av01", "grid", "Exif" ...), from every item information
// box of its top-level meta boxes, in file order, read as libavif reads them: version 2 and 3
// entries, whose type follows the item's number and protection index. Throws Error when a box
// does not fit in the one around it.
std::vector<std::string> avif_item_types(std::span<const std::uint8_t> bytes);

}  // namespace tw
