/*
 * Turns pictures upright by copying pixels from one packed buffer into another. apply_orientation
 * allocates the result, orient_pixels chooses the walk and the pixel size, and walk_pixels copies.
 * The walk is computed from the source's width and height, while the loops run over the output's,
 * which are exchanged for quarter turns. Mixing up the two sizes would read outside the source.
 */
#include "imaging/orientation.hpp"

#include <algorithm>
#include <cstring>

namespace tw {

namespace {

// Where the destination pixel (X, Y) comes from, as a byte offset into the source:
// origin + X * step_x + Y * step_y. Every orientation is one such walk.
struct Walk {
  // Source offset of the output's top left pixel.
  std::ptrdiff_t origin;
  // Source bytes to move for one pixel to the right in the output; negative when the source is
  // read backwards.
  std::ptrdiff_t step_x;
  std::ptrdiff_t step_y;
};

// Example: a 3x2 picture of 1-byte pixels has row 3, last_x 2 and last_row 3. Orientation 6 gives
// {3, -3, 1}, so the output, 2 wide and 3 high, reads offsets 3, 0, then 4, 1, then 5, 2: the left
// column from the bottom up becomes the top row.
Walk walk_for(std::uint16_t orientation, std::uint32_t width, std::uint32_t height,
              std::size_t pixel_size) {
  // Signed from here on, because the steps are negated below.
  const auto px = static_cast<std::ptrdiff_t>(pixel_size);
  const auto row = static_cast<std::ptrdiff_t>(width) * px;
  const auto last_x = (static_cast<std::ptrdiff_t>(width) - 1) * px;
  const auto last_row = (static_cast<std::ptrdiff_t>(height) - 1) * row;
  switch (orientation) {
    case 2:
      return {last_x, -px, row};  // (w-1-x, y)
    case 3:
      return {last_row + last_x, -px, -row};  // (w-1-x, h-1-y)
    case 4:
      return {last_row, px, -row};  // (x, h-1-y)
    case 5:
      return {0, row, px};  // (y, x): the transpose
    case 6:
      return {last_row, -row, px};  // (h-1-y, x)
    case 7:
      return {last_row + last_x, -row, -px};  // (h-1-y, w-1-x)
    case 8:
      return {last_x, row, -px};  // (y, w-1-x)
    default:
      return {0, px, row};
  }
}

// Copies count pixels that lie step bytes apart in the source into consecutive places in the
// output. A PixelSize of 0 means that the size is known only at run time.
template <std::size_t PixelSize>
inline void copy_run(const std::uint8_t* from, std::ptrdiff_t step, std::uint8_t* to,
                     std::uint32_t count, std::size_t runtime_pixel_size) {
  const std::size_t pixel_size = PixelSize ? PixelSize : runtime_pixel_size;
  for (std::uint32_t i = 0; i < count; ++i, to += pixel_size, from += step)
    std::memcpy(to, from, pixel_size);
}

// Quarter turns read the source down its columns; small tiles keep both sides in cache (16
// measured best for the common pixel sizes on 3840-pixel rows).
constexpr std::uint32_t kTile = 16;

template <std::size_t PixelSize>
void walk_pixels(const std::uint8_t* src, std::uint32_t out_width, std::uint32_t out_height,
                 std::size_t runtime_pixel_size, const Walk& walk, std::uint8_t* dst) {
  const std::size_t pixel_size = PixelSize ? PixelSize : runtime_pixel_size;
  const std::size_t out_row = std::size_t{out_width} * pixel_size;
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    return src + walk.origin + static_cast<std::ptrdiff_t>(y) * walk.step_y +
           static_cast<std::ptrdiff_t>(x) * walk.step_x;
  };
  // Holds for orientation 4, and also for quarter turns 5 and 8 of a picture one pixel wide: its
  // column is contiguous, so copying it as one row is still right.
  if (walk.step_x == static_cast<std::ptrdiff_t>(pixel_size)) {  // rows kept whole
    for (std::uint32_t y = 0; y < out_height; ++y)
      std::memcpy(dst + y * out_row, at(0, y), out_row);
    return;
  }
  // Orientations 2 and 3, and 6 and 7 when the source is one pixel wide.
  if (walk.step_x == -static_cast<std::ptrdiff_t>(pixel_size)) {  // rows mirrored
    for (std::uint32_t y = 0; y < out_height; ++y)
      copy_run<PixelSize>(at(0, y), walk.step_x, dst + y * out_row, out_width, pixel_size);
    return;
  }
  // The remaining quarter turns. Each output row reads down or up a source column, so a tile stays
  // within at most 16 source rows before moving on.
  for (std::uint32_t ty = 0; ty < out_height; ty += kTile) {
    const std::uint32_t y_end = std::min(out_height, ty + kTile);
    for (std::uint32_t tx = 0; tx < out_width; tx += kTile) {
      // The last tile may be narrower: an output width of 40 gives counts of 16, 16 and 8.
      const std::uint32_t count = std::min(out_width, tx + kTile) - tx;
      for (std::uint32_t y = ty; y < y_end; ++y)
        copy_run<PixelSize>(at(tx, y), walk.step_x, dst + y * out_row + tx * pixel_size, count,
                            pixel_size);
    }
  }
}

}  // namespace

bool swaps_dimensions(std::uint16_t orientation) {
  return orientation >= 5 && orientation <= 8;
}

void orient_pixels(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                   std::size_t pixel_size, std::uint16_t orientation, std::span<std::uint8_t> dst) {
  // An empty side would make last_x or last_row negative and put the origin before the buffer.
  if (width == 0 || height == 0) return;
  // walk_for could describe a plain copy too, but one memcpy of the whole buffer does it without a
  // walk.
  if (orientation < 2 || orientation > 8) {
    std::memcpy(dst.data(), src.data(), src.size());
    return;
  }
  const Walk walk = walk_for(orientation, width, height, pixel_size);
  const bool swap = swaps_dimensions(orientation);
  // The loops need the output's sides: a 3x2 source turned a quarter is written as 2x3.
  const std::uint32_t out_width = swap ? height : width;
  const std::uint32_t out_height = swap ? width : height;
  // A fixed size lets the compiler turn each pixel copy into a plain load and store.
  switch (pixel_size) {
    case 1:
      return walk_pixels<1>(src.data(), out_width, out_height, 1, walk, dst.data());
    case 2:
      return walk_pixels<2>(src.data(), out_width, out_height, 2, walk, dst.data());
    case 3:
      return walk_pixels<3>(src.data(), out_width, out_height, 3, walk, dst.data());
    case 4:
      return walk_pixels<4>(src.data(), out_width, out_height, 4, walk, dst.data());
    case 6:
      return walk_pixels<6>(src.data(), out_width, out_height, 6, walk, dst.data());
    case 8:
      return walk_pixels<8>(src.data(), out_width, out_height, 8, walk, dst.data());
    case 12:
      return walk_pixels<12>(src.data(), out_width, out_height, 12, walk, dst.data());
    case 16:
      return walk_pixels<16>(src.data(), out_width, out_height, 16, walk, dst.data());
    // Other pixel sizes give the same result, with the size passed along at run time.
    default:
      return walk_pixels<0>(src.data(), out_width, out_height, pixel_size, walk, dst.data());
  }
}

DecodedImage apply_orientation(DecodedImage image, std::uint16_t orientation) {
  // The parameter is moved out, so the caller gets the same pixel buffer back.
  if (orientation < 2 || orientation > 8) return image;
  const bool swap = swaps_dimensions(orientation);
  DecodedImage out{
      swap ? image.height : image.width, swap ? image.width : image.height, image.layout, {}};
  // Turning keeps the number of pixels and the layout, so the output needs as many bytes as the
  // source. It has to be a separate buffer, since pixels are read after others have been written.
  out.pixels.resize(image.pixels.size());
  orient_pixels(image.pixels, image.width, image.height, bytes_per_pixel(image.layout), orientation,
                out.pixels);
  return out;
}

}  // namespace tw
