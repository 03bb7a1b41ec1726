#pragma once

#include <cstdint>
#include <functional>

#include "imaging/image_dimensions.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// The frame size from the first SOF segment. Marker segments are walked one by one, so a
// large file is never read past its header. The frame types TurboJPEG cannot decode (lossless,
// hierarchical) are refused here already, so probe and decoder agree.
Dimensions read_jpeg_dimensions(const InputFile& file);

struct JpegSegment {
  std::uint8_t marker;        // the byte after 0xFF
  std::uint64_t data_offset;  // first byte after the length field
  std::uint32_t length;       // bytes after the length field
};

// Calls `visit` for every marker segment with a length field, from the one after SOI up to,
// not including, the first scan (SOS) or EOI, until it returns false. Bytes between segments
// that are not a marker are skipped the way libjpeg skips them. Throws Error on a damaged
// segment length or a missing SOI.
void walk_jpeg_segments(const InputFile& file,
                        const std::function<bool(const JpegSegment&)>& visit);

}  // namespace tw
