#include "imaging/formats/gif_decoder.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "imaging/work_stop.hpp"

namespace tw {

namespace {

struct MemoryReader {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

int read_memory(GifFileType* gif, GifByteType* out, int wanted) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t n =
      std::min(static_cast<std::size_t>(std::max(wanted, 0)), reader->bytes.size() - reader->pos);
  std::memcpy(out, reader->bytes.data() + reader->pos, n);
  reader->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

// giflib reports failures as codes in the handle; it never prints.
[[noreturn]] void fail(int code) {
  const char* text = GifErrorString(code);
  throw Error(text ? text : "GIF decoding failed");
}

void check(int result, const GifFileType* gif) {
  if (result == GIF_ERROR) fail(gif->Error);
}

// The frame row that the stream stores as its `index`-th: rows top to bottom, or interlaced in
// four passes (every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1).
int frame_row(int index, int height, bool interlaced) {
  if (!interlaced) return index;
  static constexpr int kOffsets[] = {0, 4, 2, 1};
  static constexpr int kSteps[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const int rows = (height - kOffsets[pass] + kSteps[pass] - 1) / kSteps[pass];
    if (index < rows) return kOffsets[pass] + index * kSteps[pass];
    index -= std::max(rows, 0);
  }
  return height;  // past the frame
}

// How many rows the stream must give up before every frame row above `visible` has come by.
int rows_to_read(int height, int visible, bool interlaced) {
  if (!interlaced) return std::min(height, visible);
  int needed = 0;
  for (int index = 0; index < height; ++index)
    if (frame_row(index, height, true) < visible) needed = index + 1;
  return needed;
}

// LZW gives up the rows in order only, each whole, so a frame far larger than its screen costs
// the rows it stores before the last one that shows. Beyond the screen's own pixels this many
// more (a 4096 x 4096 frame's worth, a small fraction of a second) are allowed.
constexpr std::uint64_t kFrameOverhang = std::uint64_t{1} << 24;

// The most pixels one byte of LZW data can give: a code standing for n pixels is at least log2 n
// bits wide, and 4096 pixels from a 12-bit code is the most per bit.
constexpr std::uint64_t kMaxPixelsPerByte = 4096 * 8 / 12 + 1;

}  // namespace

// Composites the first frame on the logical screen. Screen pixels the frame does not cover,
// and the frame's transparent colour, become fully transparent; a picture with neither is RGB.
DecodedImage decode_gif(std::span<const std::uint8_t> bytes) {
  MemoryReader reader{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, read_memory, &error));
  if (!gif) fail(error);
  const int screen_width = gif->SWidth;
  const int screen_height = gif->SHeight;
  if (screen_width <= 0 || screen_height <= 0) throw Error("GIF has an empty logical screen");

  std::optional<int> transparent;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    check(DGifGetRecordType(gif.get(), &record), gif.get());
    if (record == TERMINATE_RECORD_TYPE) throw Error("GIF holds no image");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      check(DGifGetExtension(gif.get(), &code, &block), gif.get());
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
          transparent = gcb.TransparentColor == NO_TRANSPARENT_COLOR
                            ? std::nullopt
                            : std::optional<int>(gcb.TransparentColor);
      }
      while (block != nullptr)
        check(DGifGetExtensionNext(gif.get(), &block), gif.get());
      continue;
    }
    if (record == IMAGE_DESC_RECORD_TYPE) break;
  }
  check(DGifGetImageDesc(gif.get()), gif.get());
  const GifImageDesc& desc = gif->Image;
  const ColorMapObject* palette = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (palette == nullptr) throw Error("GIF has no colour table");
  if (desc.Width <= 0 || desc.Height <= 0) throw Error("GIF frame has no pixels");

  // Clip the frame to the screen; a frame reaching past it is not an error. Only the rows that
  // land on the screen are read, one at a time through a buffer of one frame row.
  const int left = std::clamp(desc.Left, 0, screen_width);
  const int top = std::clamp(desc.Top, 0, screen_height);
  const int right = std::clamp(desc.Left + desc.Width, 0, screen_width);
  const int bottom = std::clamp(desc.Top + desc.Height, 0, screen_height);
  const bool covers = left == 0 && top == 0 && right == screen_width && bottom == screen_height;
  const bool alpha = transparent.has_value() || !covers;
  const int reads = left < right && top < bottom
                        ? rows_to_read(desc.Height, bottom - desc.Top, desc.Interlace)
                        : 0;

  const auto w = static_cast<std::uint32_t>(screen_width);
  const auto h = static_cast<std::uint32_t>(screen_height);
  const PixelLayout layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  check_decoded_size(w, h, layout, static_cast<std::uint64_t>(desc.Width));
  const std::uint64_t pixels_to_read =
      static_cast<std::uint64_t>(desc.Width) * static_cast<std::uint64_t>(reads);
  if (pixels_to_read > std::uint64_t{w} * h + kFrameOverhang)
    throw Error("GIF frame reaches too far beyond its logical screen");
  // Data that cannot hold the rows to read fails before the screen is allocated.
  if (pixels_to_read > (bytes.size() - reader.pos) * kMaxPixelsPerByte)
    throw Error("GIF frame holds less data than its rows need");

  // A frame that covers the screen writes every pixel of it, so only a partial one needs the
  // screen cleared first.
  DecodedImage image =
      covers ? allocate_image_for_overwrite(w, h, layout) : allocate_image(w, h, layout);
  std::vector<GifByteType> row(static_cast<std::size_t>(desc.Width));
  const std::size_t channels = alpha ? 4 : 3;
  for (int stored = 0; stored < reads; ++stored) {
    check_work_stop();
    check(DGifGetLine(gif.get(), row.data(), desc.Width), gif.get());
    const int y = desc.Top + frame_row(stored, desc.Height, desc.Interlace);
    if (y >= bottom) continue;
    const GifByteType* in = row.data() + (left - desc.Left);
    std::uint8_t* out = image.pixels.data() + (std::size_t{w} * y + left) * channels;
    for (int x = left; x < right; ++x, ++in, out += channels) {
      const int index = *in;
      if (transparent && index == *transparent) {
        std::fill_n(out, channels, std::uint8_t{0});
        continue;
      }
      // An index past the table is black.
      const GifColorType c = index < palette->ColorCount ? palette->Colors[index] : GifColorType{};
      out[0] = c.Red;
      out[1] = c.Green;
      out[2] = c.Blue;
      if (alpha) out[3] = 255;
    }
  }
  return image;
}

}  // namespace tw
