#include "imaging/formats/gif_decoder.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.hpp"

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

// Reads the first image's rows into `indices` (width x height), undoing interlacing.
void read_indices(GifFileType* gif, std::vector<GifByteType>& indices) {
  const int width = gif->Image.Width;
  const int height = gif->Image.Height;
  indices.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  if (gif->Image.Interlace) {
    static constexpr int kOffsets[] = {0, 4, 2, 1};
    static constexpr int kSteps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kOffsets[pass]; y < height; y += kSteps[pass])
        check(DGifGetLine(gif, indices.data() + static_cast<std::size_t>(y) * width, width), gif);
  } else {
    for (int y = 0; y < height; ++y)
      check(DGifGetLine(gif, indices.data() + static_cast<std::size_t>(y) * width, width), gif);
  }
}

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

  // Clip the frame to the screen; a frame reaching past it is not an error.
  const int left = std::clamp(desc.Left, 0, screen_width);
  const int top = std::clamp(desc.Top, 0, screen_height);
  const int right = std::clamp(desc.Left + desc.Width, 0, screen_width);
  const int bottom = std::clamp(desc.Top + desc.Height, 0, screen_height);
  const bool covers = left == 0 && top == 0 && right == screen_width && bottom == screen_height;
  const bool alpha = transparent.has_value() || !covers;

  const auto w = static_cast<std::uint32_t>(screen_width);
  const auto h = static_cast<std::uint32_t>(screen_height);
  check_decoded_size(w, h, alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  check_decoded_size(static_cast<std::uint32_t>(desc.Width),
                     static_cast<std::uint32_t>(desc.Height), PixelLayout::L8);
  std::vector<GifByteType> indices;
  read_indices(gif.get(), indices);

  DecodedImage image = allocate_image(w, h, alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  const std::size_t channels = alpha ? 4 : 3;
  for (int y = top; y < bottom; ++y) {
    const GifByteType* row =
        indices.data() + static_cast<std::size_t>(y - desc.Top) * desc.Width + (left - desc.Left);
    std::uint8_t* out = image.pixels.data() + (std::size_t{w} * y + left) * channels;
    for (int x = left; x < right; ++x, ++row, out += channels) {
      const int index = *row;
      if (transparent && index == *transparent) continue;  // stays 0, 0, 0, 0
      if (index < palette->ColorCount) {
        const GifColorType& c = palette->Colors[index];
        out[0] = c.Red;
        out[1] = c.Green;
        out[2] = c.Blue;
      }  // an index past the table is black
      if (alpha) out[3] = 255;
    }
  }
  return image;
}

}  // namespace tw
