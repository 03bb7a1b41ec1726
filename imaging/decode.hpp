#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "imaging/decoded_image.hpp"
#include "imaging/image_format.hpp"
#include "imaging/input_file.hpp"
#include "imaging/output_format.hpp"
#include "imaging/scale_size.hpp"

namespace tw {

// Decodes a whole file of a known format into the layout the file holds (no conversion: grey
// stays grey, 16-bit stays 16-bit, floating point stays float). Throws the decoder's own
// Error, without the path; formats without a decoder throw too.
DecodedImage decode_image(ImageFormat format, const InputFile& file);

// Decodes the file at `path` and turns it upright for an EXIF orientation value (2..8; any
// other value leaves the picture as decoded). Errors: "Failed to open: {path}" with the
// operating system's cause; an I/O error while reading the first bytes as it is; "Failed to
// decode: {path}" with the decoder's error as cause for everything after that.
DecodedImage load_oriented_image(const std::filesystem::path& path, std::uint16_t orientation);

// Decodes a picture a plan encoded itself, WebP or AVIF, from the bytes it wrote: a plan never
// reads its own results back from their files, which may be someone else's by then. They have
// no EXIF block and are upright. AVIF is read this way only (through libavif); AVIF files from
// elsewhere stay without a decoder. Errors: "Failed to decode: {path}" with the decoder's error
// as cause, `path` being where the result was written.
DecodedImage decode_plan_result(OutputFormat format, std::span<const std::uint8_t> bytes,
                                const std::filesystem::path& path);

// The same, for a picture about to be shrunk to `target` (its upright size): a format that can
// decode at a reduced size does so (JPEG's DCT scaling), but never to less than the target on
// either side, so the resize still does the final step. The result is upright and may be
// smaller than the file's picture, by the reduction it states; other formats decode at full
// size. Same errors.
ReducedImage load_reduced_image(const std::filesystem::path& path, std::uint16_t orientation,
                                const ScaledSize& target);

}  // namespace tw
