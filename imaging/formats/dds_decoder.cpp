/*
 * Decodes the top surface of a DDS file to 8-bit RGBA. decode_dds reduces the header's flags,
 * four-character code or DXGI number to one Format, works out from it how many bytes the surface
 * takes, and reads exactly that many. decode_masked or decode_blocks then fills the image. Neither
 * checks bounds while reading, so both depend on the size computed beforehand matching the codec
 * and dimensions.
 */
#include "imaging/formats/dds_decoder.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "imaging/byte_order.hpp"
#include "imaging/formats/bit_mask.hpp"
#include "imaging/formats/dds_header.hpp"
#include "imaging/formats/rgba.hpp"
#include "imaging/image_dimensions.hpp"

namespace tw {
namespace {

enum class Codec { Masks, Bc1, Bc2, Bc3 };

struct Format {
  Codec codec = Codec::Masks;
  unsigned bits = 0;                        // bits per pixel, uncompressed only
  std::array<std::uint32_t, 4> masks = {};  // r, g, b, a
  bool luminance = false;
};

// The first character sits in the lowest byte. A code with an unprintable byte is shown whole in
// hexadecimal, so error messages stay readable.
std::string fourcc_text(std::uint32_t code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(code >> (8 * i));
    if (!std::isprint(c)) return fmt::format("{:#x}", code);
    text.push_back(static_cast<char>(c));
  }
  return text;
}

// Masks apply to a pixel loaded low byte first, so a format that stores red first has red at 0xff.
// A zero alpha mask makes the pixels opaque.
Format format_from_dxgi(std::uint32_t dxgi) {
  switch (dxgi) {
    case 71:  // BC1_UNORM
    case 72:
      return {Codec::Bc1};
    case 74:  // BC2_UNORM
    case 75:
      return {Codec::Bc2};
    case 77:  // BC3_UNORM
    case 78:
      return {Codec::Bc3};
    case 28:  // R8G8B8A8_UNORM
    case 29:
      return {Codec::Masks, 32, {0xff, 0xff00, 0xff0000, 0xff000000}};
    case 87:  // B8G8R8A8_UNORM
    case 91:
      return {Codec::Masks, 32, {0xff0000, 0xff00, 0xff, 0xff000000}};
    case 88:  // B8G8R8X8_UNORM
    case 93:
      return {Codec::Masks, 32, {0xff0000, 0xff00, 0xff, 0}};
  }
  throw Error(fmt::format("unsupported DXGI format {}", dxgi));
}

Rgba expand565(std::uint16_t c) {
  return {widen5(c >> 11), widen6(c >> 5 & 63), widen5(c & 31), 255};
}

// Weighted average rounded to nearest: 255 and 0 with weights 2 and 1 give (510 + 1) / 3 = 170.
// The result is opaque whatever alpha the inputs have.
Rgba mix(Rgba a, Rgba b, unsigned wa, unsigned wb) {
  const unsigned sum = wa + wb;
  auto m = [&](unsigned x, unsigned y) {
    return static_cast<std::uint8_t>((x * wa + y * wb + sum / 2) / sum);
  };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), 255};
}

// The colour half of a block. Only BC1 knows the three-colour mode with transparent black.
void colour_block(const std::uint8_t* b, bool three_colour_mode, Rgba out[16]) {
  const std::uint16_t c0 = load_le16(b);
  const std::uint16_t c1 = load_le16(b + 2);
  const std::uint32_t indices = load_le32(b + 4);
  Rgba palette[4] = {expand565(c0), expand565(c1)};
  // The order of the packed endpoints selects the mode, so compare the raw 16-bit values, not the
  // expanded colours. In BC1, equal endpoints give the three-colour mode.
  if (c0 > c1 || !three_colour_mode) {
    palette[2] = mix(palette[0], palette[1], 2, 1);
    palette[3] = mix(palette[0], palette[1], 1, 2);
  } else {
    palette[2] = mix(palette[0], palette[1], 1, 1);
    palette[3] = {0, 0, 0, 0};
  }
  // Texels run row by row from the top left, two bits each from the lowest bit up: texel 5 uses
  // bits 10 and 11.
  for (int i = 0; i < 16; ++i)
    out[i] = palette[indices >> (2 * i) & 3];
}

// Four bits per texel, low half of each byte first. Multiplying by 17 spreads 0 to 15 over 0 to
// 255, so 8 becomes 136.
void explicit_alpha_block(const std::uint8_t* b, Rgba out[16]) {
  for (int i = 0; i < 16; ++i)
    out[i].a = static_cast<std::uint8_t>((b[i / 2] >> (4 * (i % 2)) & 15) * 17);
}

void interpolated_alpha_block(const std::uint8_t* b, Rgba out[16]) {
  const unsigned a0 = b[0], a1 = b[1];
  std::uint8_t values[8] = {static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1)};
  // Descending endpoints give six steps between them: 200 and 60 start with (1200 + 60 + 3) / 7 =
  // 180. Otherwise there are four steps, and the last two entries are fixed at fully transparent
  // and opaque.
  if (a0 > a1) {
    for (unsigned k = 1; k < 7; ++k)
      values[k + 1] = static_cast<std::uint8_t>(((7 - k) * a0 + k * a1 + 3) / 7);
  } else {
    for (unsigned k = 1; k < 5; ++k)
      values[k + 1] = static_cast<std::uint8_t>(((5 - k) * a0 + k * a1 + 2) / 5);
    values[6] = 0;
    values[7] = 255;
  }
  // The 16 three-bit indices fill 48 bits and cross byte borders (texel 2 uses bits 6 to 8), so
  // they are joined into one integer first.
  std::uint64_t indices = 0;
  for (int i = 0; i < 6; ++i)
    indices |= std::uint64_t{b[2 + i]} << (8 * i);
  for (int i = 0; i < 16; ++i)
    out[i].a = values[indices >> (3 * i) & 7];
}

// Sizes round up to whole blocks: a width of 5 takes two blocks across, and the texels beyond
// column 4 are decoded but dropped.
void decode_blocks(Codec codec, std::span<const std::uint8_t> blocks, DecodedImage& image) {
  const std::uint32_t blocks_wide = (image.width + 3) / 4;
  const std::uint32_t blocks_high = (image.height + 3) / 4;
  const unsigned block_size = codec == Codec::Bc1 ? 8 : 16;
  const std::uint8_t* b = blocks.data();
  for (std::uint32_t by = 0; by < blocks_high; ++by) {
    for (std::uint32_t bx = 0; bx < blocks_wide; ++bx, b += block_size) {
      Rgba texels[16];
      if (codec == Codec::Bc1) {
        colour_block(b, true, texels);
      } else {
        // In BC2 and BC3 the alpha half comes first and the colour half second. Colours must be
        // decoded first, because colour_block writes whole texels and would overwrite the alpha.
        colour_block(b + 8, false, texels);
        if (codec == Codec::Bc2)
          explicit_alpha_block(b, texels);
        else
          interpolated_alpha_block(b, texels);
      }
      for (std::uint32_t ty = 0; ty < 4; ++ty) {
        const std::uint32_t y = by * 4 + ty;
        if (y >= image.height) break;
        for (std::uint32_t tx = 0; tx < 4; ++tx) {
          const std::uint32_t x = bx * 4 + tx;
          if (x >= image.width) break;
          const Rgba& t = texels[ty * 4 + tx];
          std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
          p[0] = t.r;
          p[1] = t.g;
          p[2] = t.b;
          p[3] = t.a;
        }
      }
    }
  }
}

// Pixels are packed with no row padding, so input and output advance together in one loop. BitMask
// throws on a mask with holes or one wider than the pixel.
void decode_masked(const Format& f, std::span<const std::uint8_t> pixels, DecodedImage& image) {
  const BitMask r(f.masks[0], f.bits), g(f.masks[1], f.bits), b(f.masks[2], f.bits),
      a(f.masks[3], f.bits);
  const unsigned size = f.bits / 8;
  std::uint8_t* out = image.pixels.data();
  for (std::size_t i = 0; i < pixels.size(); i += size, out += 4) {
    std::uint32_t v = 0;
    for (unsigned k = 0; k < size; ++k)
      v |= std::uint32_t{pixels[i + k]} << (8 * k);
    out[0] = r.get(v, 0);
    out[1] = f.luminance ? out[0] : g.get(v, 0);
    out[2] = f.luminance ? out[0] : b.get(v, 0);
    out[3] = a.get(v, 255);
  }
}

}  // namespace

DecodedImage decode_dds(const InputFile& file) {
  const DdsHeader header = read_dds_header(file);
  const std::uint32_t pf_flags = header.pixel_format_flags;
  Format f{Codec::Masks,
           header.rgb_bit_count,
           {header.r_mask, header.g_mask, header.b_mask, header.a_mask}};
  if (pf_flags & kDdsFourCc) {
    const std::uint32_t code = header.four_cc;
    if (code == dds_four_cc("DXT1")) {
      f = {Codec::Bc1};
    } else if (code == dds_four_cc("DXT2") || code == dds_four_cc("DXT3")) {
      f = {Codec::Bc2};
    } else if (code == dds_four_cc("DXT4") || code == dds_four_cc("DXT5")) {
      f = {Codec::Bc3};
    } else if (header.dxgi_format) {
      f = format_from_dxgi(*header.dxgi_format);
    } else {
      throw Error(fmt::format("unsupported compression {}", fourcc_text(code)));
    }
  } else if (pf_flags & (kDdsRgb | kDdsLuminance | kDdsAlphaOnly)) {
    // decode_masked steps in whole bytes and gathers a pixel into 32 bits, so only these depths
    // fit.
    if (f.bits != 8 && f.bits != 16 && f.bits != 24 && f.bits != 32)
      throw Error(fmt::format("unsupported bit count {}", f.bits));
    f.luminance = pf_flags & kDdsLuminance;
    // The flags decide which masks count. A cleared alpha mask reads as 255, and cleared colour
    // masks read as 0, so an alpha-only surface is black with varying alpha.
    if (!(pf_flags & (kDdsAlphaPixels | kDdsAlphaOnly))) f.masks[3] = 0;
    if (pf_flags & kDdsAlphaOnly) f.masks[0] = f.masks[1] = f.masks[2] = 0;
  } else {
    throw Error("unsupported pixel format");
  }
  const auto [width, height] = header.dimensions;
  if (width == 0 || height == 0) throw Error("image has no pixels");

  check_decoded_size(width, height, PixelLayout::Rgba8);
  // A 5 x 5 picture needs 2 x 2 blocks, which is 32 bytes in BC1 and 64 in the others.
  const std::uint64_t blocks = (std::uint64_t{width} + 3) / 4 * ((std::uint64_t{height} + 3) / 4);
  const std::uint64_t size = f.codec == Codec::Masks ? std::uint64_t{width} * height * (f.bits / 8)
                             : f.codec == Codec::Bc1 ? blocks * 8
                                                     : blocks * 16;
  // Checked before the buffer is allocated, so a short file cannot cause a large allocation.
  if (file.size() < header.data_offset + size) throw Error("unexpected end of data");
  std::vector<std::uint8_t> pixels(size);
  file.read_exact_at(header.data_offset, pixels);

  DecodedImage image = allocate_image(width, height, PixelLayout::Rgba8);
  if (f.codec == Codec::Masks)
    decode_masked(f, pixels, image);
  else
    decode_blocks(f.codec, pixels, image);
  return image;
}

}  // namespace tw
