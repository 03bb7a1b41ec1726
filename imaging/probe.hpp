#pragma once

#include <filesystem>

#include "imaging/image_meta.hpp"

namespace tw {

// What a script or the engine may know about an image before decoding it: the size its header
// stores and the EXIF facts. Reads the header only. Throws Error "Failed to open: {path}" or
// "Failed to read dimensions: {path}" with the cause behind; an I/O error while reading the first
// bytes is thrown as it is. Trouble with the EXIF block is never an error: the facts fall back.
// Opening a FIFO, device or folder fails at once instead of blocking.
ImageMeta probe_image(const std::filesystem::path& path);

}  // namespace tw
