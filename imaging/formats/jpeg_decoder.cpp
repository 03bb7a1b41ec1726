#include "imaging/formats/jpeg_decoder.hpp"

// jpeglib.h uses FILE and size_t without including their headers.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "imaging/formats/jpeg_scans.hpp"
#include "imaging/work_stop.hpp"

namespace tw {

namespace {

// libjpeg hands out CMYK as Adobe applications store it, inverted: 255 means no ink. The
// colours are written over the inks in the same buffer; each pixel's inks are read before its
// colours go in, and the colours never reach a later pixel's inks.
void cmyk_to_rgb_in_place(std::uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0, o = 0; i < count * 4; i += 4, o += 3) {
    const unsigned c = pixels[i], m = pixels[i + 1], y = pixels[i + 2], k = pixels[i + 3];
    pixels[o] = static_cast<std::uint8_t>((c * k + 127) / 255);
    pixels[o + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    pixels[o + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
}

// Why libjpeg's work ended early.
enum class Exit { failed, stopped };

// One libjpeg decompressor over a file in memory. libjpeg reports a fatal error by calling
// error_exit, which must not return: ours jumps back into `run`, which throws. The progress
// monitor and the warnings that lose rows leave the same way. Nothing with a destructor lives in
// the frames a jump leaves: they are libjpeg's, the callbacks' and the lambda `run` calls.
class Decompressor {
 public:
  Decompressor() {
    cinfo_.err = jpeg_std_error(&errors_);
    errors_.error_exit = on_error;
    errors_.emit_message = on_message;
    cinfo_.client_data = this;
    progress_.progress_monitor = on_progress;
    run([&] { jpeg_create_decompress(&cinfo_); });
    created_ = true;
    cinfo_.progress = &progress_;
    stop_ = current_work_stop();
  }
  ~Decompressor() {
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  jpeg_decompress_struct& cinfo() { return cinfo_; }

  // Calls libjpeg through `calls`, turning its failures and an early end into Error.
  template <class Calls>
  void run(Calls calls) {
    if (setjmp(back_) != 0) fail();
    calls();
  }

 private:
  [[noreturn]] void leave(Exit why) {
    exit_ = why;
    std::longjmp(back_, 1);
  }

  [[noreturn]] void fail() const {
    if (exit_ == Exit::stopped) stop_->check();
    throw Error(message_);
  }

  static Decompressor& of(j_common_ptr common) {
    return *static_cast<Decompressor*>(common->client_data);
  }

  static void on_error(j_common_ptr common) {
    Decompressor& self = of(common);
    (*common->err->format_message)(common, self.message_);
    self.leave(Exit::failed);
  }

  // Most warnings (stray bytes between markers and the like) still leave a complete picture and
  // pass without a word. Running out of data is a warning to libjpeg too, but the rows it never
  // got would come back filled in grey, so a cut-off file fails like any corrupt one, at once.
  static void on_message(j_common_ptr common, int level) {
    if (level >= 0) return;  // trace messages
    const int code = common->err->msg_code;
    if (code != JWRN_JPEG_EOF && code != JWRN_HIT_MARKER) return;
    Decompressor& self = of(common);
    (*common->err->format_message)(common, self.message_);
    self.leave(Exit::failed);
  }

  // Called before each band of rows libjpeg decodes, in every scan and while the picture is
  // read out: where a long decode can stop.
  static void on_progress(j_common_ptr common) {
    Decompressor& self = of(common);
    if (self.stop_ != nullptr && self.stop_->requested()) self.leave(Exit::stopped);
  }

  jpeg_decompress_struct cinfo_{};
  jpeg_error_mgr errors_{};
  jpeg_progress_mgr progress_{};
  std::jmp_buf back_{};
  Exit exit_ = Exit::failed;
  char message_[JMSG_LENGTH_MAX] = "";
  const WorkStop* stop_ = nullptr;
  bool created_ = false;
};

// Whether libjpeg keeps every coefficient of the picture before it writes a row: a progressive
// file, or one whose components come in scans of their own.
bool buffers_coefficients(const jpeg_decompress_struct& cinfo) {
  return cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components;
}

// That buffer's size: 64 coefficients of 2 bytes per block, each component's blocks rounded up
// to whole units of its sampling factors, as libjpeg allocates it.
std::uint64_t coefficient_bytes(const jpeg_decompress_struct& cinfo) {
  std::uint64_t blocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& component = cinfo.comp_info[c];
    const auto rounded = [](std::uint64_t n, std::uint64_t unit) {
      return (n + unit - 1) / unit * unit;
    };
    blocks += rounded(component.width_in_blocks, component.h_samp_factor) *
              rounded(component.height_in_blocks, component.v_samp_factor);
  }
  return blocks * sizeof(JBLOCK);
}

// A decompressor whose header has been read and whose full-size decode (its picture and what
// libjpeg holds besides) passed the size guard.
struct JpegSource {
  Decompressor decompressor;
  bool cmyk = false;
  bool grey = false;
};

void open_jpeg(JpegSource& source, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > ULONG_MAX) throw Error("JPEG data too large");
  // A walk over the markers finds a file with too many scans, or scans that together pass over
  // too many blocks, before libjpeg reads or allocates anything.
  const JpegScanSurvey survey = survey_jpeg_scans(bytes, kMaxJpegScans);
  if (survey.scans > kMaxJpegScans)
    throw Error("JPEG has more than " + std::to_string(kMaxJpegScans) + " scans");
  if (survey.blocks > kMaxJpegScanBlocks)
    throw Error(fmt::format("JPEG scans pass over more than {} blocks in all", kMaxJpegScanBlocks));
  jpeg_decompress_struct& cinfo = source.decompressor.cinfo();
  source.decompressor.run([&] {
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
  });
  if (cinfo.image_width == 0 || cinfo.image_height == 0) throw Error("JPEG has no pixels");
  // Arithmetic coding adapts to its data, so a few bytes can stand for any number of decisions:
  // every coefficient of a scan, in every block, for almost nothing (a 500 KB progressive file
  // took 8 s, a 39 MB sequential one 12 s, where the same pictures Huffman-coded are bounded by
  // their bytes). No camera writes it and browsers do not read it.
  if (cinfo.arith_code) throw Error("JPEG arithmetic coding is not supported");
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      source.grey = true;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      source.cmyk = true;
      break;
    case JCS_RGB:
    case JCS_YCbCr:
      break;
    default:
      throw Error("JPEG colour space not known");
  }
  // The buffer the full-size decode allocates (CMYK goes through four samples a pixel), so a
  // reduced decode refuses exactly the files the full one refuses; beside it, the coefficients
  // of a progressive file, which libjpeg holds for the whole picture at full size.
  check_decoded_size(cinfo.image_width, cinfo.image_height,
                     source.cmyk   ? PixelLayout::Rgba8
                     : source.grey ? PixelLayout::L8
                                   : PixelLayout::Rgb8,
                     buffers_coefficients(cinfo) ? coefficient_bytes(cinfo) : 0);
}

DecodedImage decompress(JpegSource& source, unsigned scale_denom) {
  Decompressor& decompressor = source.decompressor;
  jpeg_decompress_struct& cinfo = decompressor.cinfo();
  cinfo.scale_num = 1;
  cinfo.scale_denom = scale_denom;
  cinfo.out_color_space = source.cmyk ? JCS_CMYK : source.grey ? JCS_GRAYSCALE : JCS_RGB;
  // A progressive file's scans are all read here, before the picture exists: one that fails in
  // them fails without it.
  decompressor.run([&] { jpeg_start_decompress(&cinfo); });
  const std::uint32_t w = cinfo.output_width;
  const std::uint32_t h = cinfo.output_height;
  // CMYK: one buffer of four bytes a pixel, turned into RGB where it is: a second buffer for
  // the colours would hold the picture almost twice.
  DecodedImage image = allocate_image_for_overwrite(w, h,
                                                    source.cmyk   ? PixelLayout::Rgba8
                                                    : source.grey ? PixelLayout::L8
                                                                  : PixelLayout::Rgb8);
  const std::size_t row_bytes = image.row_bytes();
  std::uint8_t* const pixels = image.pixels.data();
  // libjpeg writes every row or fails; a band of rows per call keeps its progress monitor, which
  // runs once a call, near the work.
  decompressor.run([&] {
    constexpr JDIMENSION kBand = 16;
    JSAMPROW rows[kBand];
    while (cinfo.output_scanline < cinfo.output_height) {
      const JDIMENSION first = cinfo.output_scanline;
      const JDIMENSION count = std::min(kBand, cinfo.output_height - first);
      for (JDIMENSION i = 0; i < count; ++i)
        rows[i] = pixels + std::size_t{first + i} * row_bytes;
      jpeg_read_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_decompress(&cinfo);
  });
  if (source.cmyk) {
    cmyk_to_rgb_in_place(image.pixels.data(), std::size_t{w} * h);
    image.layout = PixelLayout::Rgb8;
    image.pixels.resize(std::size_t{w} * h * 3);
  }
  return image;
}

}  // namespace

DecodedImage decode_jpeg(std::span<const std::uint8_t> bytes) {
  JpegSource source;
  open_jpeg(source, bytes);
  return decompress(source, 1);
}

ReducedImage decode_jpeg_reduced(std::span<const std::uint8_t> bytes, std::uint32_t min_width,
                                 std::uint32_t min_height) {
  JpegSource source;
  open_jpeg(source, bytes);
  const jpeg_decompress_struct& cinfo = source.decompressor.cinfo();
  // The smallest DCT scaling that still leaves the asked-for size; none fits means full size.
  const auto scaled = [](std::uint32_t side, unsigned denom) { return (side + denom - 1) / denom; };
  unsigned chosen = 1;
  for (const unsigned denom : {8u, 4u, 2u}) {
    if (scaled(cinfo.image_width, denom) >= min_width &&
        scaled(cinfo.image_height, denom) >= min_height) {
      chosen = denom;
      break;
    }
  }
  return {decompress(source, chosen), chosen};
}

}  // namespace tw
