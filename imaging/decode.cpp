/*
 * Turns an image file, or the bytes a plan has just encoded, into pixels. Loading opens the file,
 * detects the format from its first bytes and its name, decodes, and only then turns the picture
 * upright. With a target size, a JPEG may be decoded smaller, and the reduction travels with the
 * image. Decoder errors leave decode_image without a path; the loading functions and
 * decode_plan_result add it.
 */
#include "imaging/decode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "imaging/formats/avif_decoder.hpp"
#include "imaging/formats/bmp_decoder.hpp"
#include "imaging/formats/dds_decoder.hpp"
#include "imaging/formats/farbfeld_decoder.hpp"
#include "imaging/formats/gif_decoder.hpp"
#include "imaging/formats/hdr_decoder.hpp"
#include "imaging/formats/ico_decoder.hpp"
#include "imaging/formats/jpeg_decoder.hpp"
#include "imaging/formats/openexr_decoder.hpp"
#include "imaging/formats/png_decoder.hpp"
#include "imaging/formats/pnm_decoder.hpp"
#include "imaging/formats/qoi_decoder.hpp"
#include "imaging/formats/tga_decoder.hpp"
#include "imaging/formats/tiff_decoder.hpp"
#include "imaging/formats/webp_decoder.hpp"
#include "imaging/orientation.hpp"

namespace tw {

namespace {

[[noreturn]] void no_decoder(ImageFormat format) {
  throw Error(fmt::format("no decoder for {}", format_name(format)));
}

}  // namespace

DecodedImage decode_image(ImageFormat format, const InputFile& file) {
  // Refused before any content is read, so a format without a decoder costs no I/O.
  if (!is_decodable(format)) no_decoder(format);
  switch (format) {
    // libtiff seeks through the file itself and reads only what it needs.
    case ImageFormat::Tiff:
      return decode_tiff(file);
    // Our own decoders read their header, then only the bytes after it.
    case ImageFormat::Bmp:
      return decode_bmp(file);
    case ImageFormat::Ico:
      return decode_ico(file);
    case ImageFormat::Tga:
      return decode_tga(file);
    case ImageFormat::Pnm:
      return decode_pnm(file);
    case ImageFormat::Farbfeld:
      return decode_farbfeld(file);
    case ImageFormat::Hdr:
      return decode_hdr(file);
    case ImageFormat::Dds:
      return decode_dds(file);
    // The remaining formats have decoders that take the whole file from memory, so they go on to
    // the second switch.
    default:
      break;
  }
  const std::string content = file.read_all();
  // The span only views content, which therefore has to stay alive until the decoder has returned.
  const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(content.data()),
                                            content.size()};
  switch (format) {
    case ImageFormat::Jpeg:
      return decode_jpeg(bytes);
    case ImageFormat::Png:
      return decode_png(bytes);
    case ImageFormat::Gif:
      return decode_gif(bytes);
    case ImageFormat::WebP:
      return decode_webp(bytes);
    case ImageFormat::OpenExr:
      return decode_openexr(bytes);
    case ImageFormat::Qoi:
      return decode_qoi(bytes);

    default:
      break;
  }
  // Reached only when is_decodable accepts a format that neither switch handles. no_decoder does
  // not return, so no value is needed here.
  no_decoder(format);
}

namespace {

// A JPEG shrunk by its DCT first: the decode costs a fraction, and the reduced IDCT is itself a
// low-pass filter, so the Lanczos3 resize that follows only has the last, smaller step to do.
ReducedImage decode_for_target(ImageFormat format, const InputFile& file, std::uint16_t orientation,
                               const ScaledSize& target) {
  // A reduction of 1 means full size.
  if (format != ImageFormat::Jpeg) return {decode_image(format, file), 1};
  // The target is upright, but the decoder works on the picture as stored. If the orientation
  // swaps the sides, a target of 300x400 becomes a minimum of 400 wide and 300 high.
  const bool swapped = swaps_dimensions(orientation);
  const std::uint32_t min_width = swapped ? target.height : target.width;
  const std::uint32_t min_height = swapped ? target.width : target.height;
  const std::string content = file.read_all();
  return decode_jpeg_reduced(
      {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}, min_width,
      min_height);
}

// A null target asks for a full-size decode.
ReducedImage load(const std::filesystem::path& path, std::uint16_t orientation,
                  const ScaledSize* target) {
  // Opening stays outside the try below, so its failure is reported as "Failed to open" and not
  // also as a failed decode.
  const InputFile file = with_context(fmt::format("Failed to open: {}", path_to_text(path)),
                                      [&] { return InputFile::open(path); });
  std::array<std::uint8_t, kSignatureBytes> head{};
  // A short file may fill only part of the buffer; detection sees just the head_size bytes that
  // were read.
  const std::size_t head_size = file.read_at(0, head);
  const std::string file_name = path_to_text(path.filename());

  ReducedImage decoded;
  try {
    const auto format = detect_format(std::span(head).first(head_size), file_name);
    if (!format) throw Error("unrecognised image format");
    decoded = target ? decode_for_target(*format, file, orientation, *target)
                     : ReducedImage{decode_image(*format, file), 1};
  } catch (const Error& e) {
    throw e.context(fmt::format("Failed to decode: {}", path_to_text(path)));
  } catch (const std::bad_alloc&) {
    // std::bad_alloc is not an Error, so it is turned into one here and callers get the path as
    // with other decode failures.
    throw Error("out of memory").context(fmt::format("Failed to decode: {}", path_to_text(path)));
  }
  // Must follow the decode, because the minimum size given to the JPEG decoder was for the stored,
  // unturned picture.
  decoded.image = apply_orientation(std::move(decoded.image), orientation);
  return decoded;
}

}  // namespace

DecodedImage decode_plan_result(OutputFormat format, std::span<const std::uint8_t> bytes,
                                const std::filesystem::path& path) {
  try {
    // Any format other than AVIF goes to the WebP decoder.
    return format == OutputFormat::Avif ? decode_avif(bytes) : decode_webp(bytes);
  } catch (const Error& e) {
    throw e.context(fmt::format("Failed to decode: {}", path_to_text(path)));
  } catch (const std::bad_alloc&) {
    throw Error("out of memory").context(fmt::format("Failed to decode: {}", path_to_text(path)));
  }
}

DecodedImage load_oriented_image(const std::filesystem::path& path, std::uint16_t orientation) {
  // Without a target the reduction is 1, so only the image is passed on.
  return load(path, orientation, nullptr).image;
}

ReducedImage load_reduced_image(const std::filesystem::path& path, std::uint16_t orientation,
                                const ScaledSize& target) {
  return load(path, orientation, &target);
}

}  // namespace tw
