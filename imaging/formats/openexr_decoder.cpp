#include "imaging/formats/openexr_decoder.hpp"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfRgbaFile.h>

#include <cstring>
#include <exception>
#include <vector>

#include "base/error.hpp"

namespace tw {

namespace {

// Serves the file from memory; OpenEXR reads memory-mapped streams without copying.
class MemoryStream final : public Imf::IStream {
 public:
  explicit MemoryStream(std::span<const std::uint8_t> bytes) : IStream("memory"), bytes_(bytes) {}

  bool isMemoryMapped() const override { return true; }

  bool read(char c[], int n) override {
    std::memcpy(c, take(n), static_cast<std::size_t>(n));
    return pos_ < bytes_.size();
  }

  char* readMemoryMapped(int n) override { return const_cast<char*>(take(n)); }

  uint64_t tellg() override { return pos_; }
  void seekg(uint64_t pos) override { pos_ = pos; }

 private:
  const char* take(int n) {
    if (n < 0 || pos_ > bytes_.size() || bytes_.size() - pos_ < static_cast<std::size_t>(n))
      throw Error("unexpected end of OpenEXR data");
    const char* at = reinterpret_cast<const char*>(bytes_.data()) + pos_;
    pos_ += static_cast<std::size_t>(n);
    return at;
  }

  std::span<const std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

std::uint32_t extent(int min, int max) {
  const std::int64_t n = std::int64_t{max} - min + 1;
  if (n <= 0 || n > UINT32_MAX) throw Error("OpenEXR data window is empty");
  return static_cast<std::uint32_t>(n);
}

DecodedImage read_exr(std::span<const std::uint8_t> bytes) {
  MemoryStream stream(bytes);
  // One thread: several workers may decode at once, and each file is decoded by its own.
  Imf::InputFile file(stream, 1);
  const Imf::Header& header = file.header();
  const Imath::Box2i window = header.dataWindow();
  const std::uint32_t width = extent(window.min.x, window.max.x);
  const std::uint32_t height = extent(window.min.y, window.max.y);
  const Imf::ChannelList& channels = header.channels();
  const bool alpha = channels.findChannel("A") != nullptr;
  const PixelLayout layout = alpha ? PixelLayout::Rgba32F : PixelLayout::Rgb32F;
  const std::size_t count = alpha ? 4 : 3;

  const bool has_rgb =
      channels.findChannel("R") || channels.findChannel("G") || channels.findChannel("B");
  if (has_rgb) {
    DecodedImage image = allocate_image(width, height, layout);
    auto* base = reinterpret_cast<float*>(image.pixels.data());
    const std::size_t x_stride = count * sizeof(float);
    Imf::FrameBuffer frame;
    const char* names[] = {"R", "G", "B", "A"};
    for (std::size_t c = 0; c < count; ++c)
      frame.insert(names[c], Imf::Slice::Make(Imf::FLOAT, base + c, window, x_stride,
                                              x_stride * width, 1, 1, c == 3 ? 1.0 : 0.0));
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
    return image;
  }

  // Luminance and chroma: let OpenEXR turn them into RGB.
  stream.seekg(0);
  Imf::RgbaInputFile rgba_file(stream, 1);
  check_decoded_size(width, height, layout);
  std::vector<Imf::Rgba> rows(std::size_t{width} * height);
  rgba_file.setFrameBuffer(rows.data() - window.min.x - std::ptrdiff_t{window.min.y} * width, 1,
                           width);
  rgba_file.readPixels(window.min.y, window.max.y);
  DecodedImage image = allocate_image(width, height, layout);
  auto* out = reinterpret_cast<float*>(image.pixels.data());
  for (const Imf::Rgba& p : rows) {
    *out++ = p.r;
    *out++ = p.g;
    *out++ = p.b;
    if (alpha) *out++ = p.a;
  }
  return image;
}

}  // namespace

DecodedImage decode_openexr(std::span<const std::uint8_t> bytes) {
  try {
    return read_exr(bytes);
  } catch (const Error&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
}

}  // namespace tw
