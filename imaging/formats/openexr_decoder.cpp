#include "imaging/formats/openexr_decoder.hpp"

#include <ImathBox.h>
#include <ImathVec.h>
#include <ImfPixelType.h>
#include <ImfRgba.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/openexr.h>
#include <fmt/format.h>
#include <half.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iosfwd>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "imaging/formats/openexr_header.hpp"
#include "imaging/work_stop.hpp"

namespace tw {

namespace {

struct MemorySource {
  std::span<const std::uint8_t> bytes;
  std::string error;
};

int64_t read_memory(exr_const_context_t, void* user, void* buffer, uint64_t size, uint64_t offset,
                    exr_stream_error_func_ptr_t) {
  const auto& bytes = static_cast<MemorySource*>(user)->bytes;
  if (offset >= bytes.size()) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(size, bytes.size() - offset);
  std::memcpy(buffer, bytes.data() + offset, n);
  return static_cast<int64_t>(n);
}

int64_t memory_size(exr_const_context_t, void* user) {
  return static_cast<int64_t>(static_cast<MemorySource*>(user)->bytes.size());
}

void keep_error(exr_const_context_t ctxt, exr_result_t, const char* message) {
  void* user = nullptr;
  if (exr_get_user_data(ctxt, &user) != EXR_ERR_SUCCESS || user == nullptr) return;
  auto& error = static_cast<MemorySource*>(user)->error;
  if (error.empty() && message != nullptr) error = message;
}

class ExrFile {
 public:
  explicit ExrFile(std::span<const std::uint8_t> bytes) : source_{bytes, {}} {
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.user_data = &source_;
    init.read_fn = read_memory;
    init.size_fn = memory_size;
    init.error_handler_fn = keep_error;
    check(exr_start_read(&ctxt_, "exr", &init));
  }
  ExrFile(const ExrFile&) = delete;
  ExrFile& operator=(const ExrFile&) = delete;
  ~ExrFile() {
    if (ctxt_ != nullptr) exr_finish(&ctxt_);
  }

  exr_context_t get() const { return ctxt_; }
  std::uint64_t size() const { return source_.bytes.size(); }

  void check(exr_result_t result) const {
    if (result == EXR_ERR_SUCCESS) return;
    throw Error(source_.error.empty() ? exr_get_default_error_message(result) : source_.error);
  }

 private:
  MemorySource source_;
  exr_context_t ctxt_ = nullptr;
};

// How many times each compression can shrink pixel data at most (deflate: 1032; run-length
// pairs: 64; B44's 14-byte blocks of 16 halves: under 3), so that a chunk claiming more pixels
// than its bytes can hold is refused before anything is allocated. PIZ and DWA have no such
// bound and are left to their decoders.
std::uint64_t max_ratio(std::uint8_t compression) {
  switch (compression) {
    case EXR_COMPRESSION_NONE:
      return 1;
    case EXR_COMPRESSION_RLE:
      return 64;
    case EXR_COMPRESSION_ZIPS:
    case EXR_COMPRESSION_ZIP:
      return 1032;
    case EXR_COMPRESSION_PXR24:
      return 2 * 1032;  // 24-bit floats widen to 32 bits
    case EXR_COMPRESSION_B44:
    case EXR_COMPRESSION_B44A:
      return 12;
    default:
      return 0;
  }
}

struct Window {
  std::int32_t min_x, min_y;
  std::uint32_t width, height;
};

// Every chunk of the first part's full-resolution level, with its position in the data window.
template <typename Visit>
void for_each_chunk(const ExrFile& file, const Window& window, Visit&& visit) {
  exr_storage_t storage{};
  file.check(exr_get_storage(file.get(), 0, &storage));
  int32_t chunks = 0;
  file.check(exr_get_chunk_count(file.get(), 0, &chunks));
  // Each chunk takes 8 bytes of the offset table at least.
  if (chunks <= 0 || std::uint64_t(chunks) * 8 > file.size())
    throw Error("OpenEXR chunk table does not fit in the file");
  exr_chunk_info_t info{};
  if (storage == EXR_STORAGE_SCANLINE) {
    int32_t lines = 0;
    file.check(exr_get_scanlines_per_chunk(file.get(), 0, &lines));
    if (lines <= 0) throw Error("OpenEXR scan lines per chunk out of range");
    for (std::int64_t y = window.min_y; y < window.min_y + std::int64_t{window.height};
         y += lines) {
      file.check(exr_read_scanline_chunk_info(file.get(), 0, static_cast<int>(y), &info));
      visit(info, 0, y - window.min_y);
    }
  } else if (storage == EXR_STORAGE_TILED) {
    int32_t tile_w = 0, tile_h = 0, level_w = 0, level_h = 0;
    file.check(exr_get_tile_sizes(file.get(), 0, 0, 0, &tile_w, &tile_h));
    file.check(exr_get_level_sizes(file.get(), 0, 0, 0, &level_w, &level_h));
    if (tile_w <= 0 || tile_h <= 0 || level_w <= 0 || level_h <= 0)
      throw Error("OpenEXR tile size out of range");
    const std::int64_t across = (std::int64_t{level_w} + tile_w - 1) / tile_w;
    const std::int64_t down = (std::int64_t{level_h} + tile_h - 1) / tile_h;
    if (across * down > chunks) throw Error("OpenEXR chunk table too short for its tiles");
    for (std::int64_t ty = 0; ty < down; ++ty)
      for (std::int64_t tx = 0; tx < across; ++tx) {
        file.check(exr_read_tile_chunk_info(file.get(), 0, static_cast<int>(tx),
                                            static_cast<int>(ty), 0, 0, &info));
        // OpenEXR 3.1 gives tiles' start as tile numbers, so the position comes from here.
        visit(info, tx * tile_w, ty * tile_h);
      }
  } else {
    throw Error("deep OpenEXR images are not supported");
  }
}

// The chunk table, checked on its own before any pixel memory exists: every chunk inside the
// file, inside the data window, and holding enough bytes for the pixels it claims. Gives the
// largest chunk's size unpacked.
std::uint64_t check_chunks(const ExrFile& file, const Window& window) {
  std::uint64_t largest = 0;
  for_each_chunk(file, window, [&](const exr_chunk_info_t& info, std::int64_t x, std::int64_t y) {
    if (info.data_offset > file.size() || info.packed_size > file.size() - info.data_offset)
      throw Error("OpenEXR chunk runs past the end of the file");
    if (x < 0 || y < 0 || info.width < 0 || info.height < 0 ||
        x + info.width > std::int64_t{window.width} ||
        y + info.height > std::int64_t{window.height})
      throw Error("OpenEXR chunk lies outside the data window");
    largest = std::max(largest, info.unpacked_size);
    const std::uint64_t ratio = max_ratio(info.compression);
    if (info.packed_size == info.unpacked_size) return;  // stored as is, whatever the compression
    if (ratio != 0 && info.unpacked_size > info.packed_size * ratio + (ratio > 1 ? 64 : 0))
      throw Error("OpenEXR chunk holds less data than its pixels need");
  });
  return largest;
}

// Reads and decompresses every chunk, checking that each gives exactly the bytes its pixels
// need, and keeps nothing. The pixels themselves are left to the C++ library: OpenEXR 3.1's C
// unpacking routines place tiles and subsampled channels wrongly.
void decompress_chunks(const ExrFile& file, const Window& window) {
  // All zero, as EXR_DECODE_PIPELINE_INITIALIZER makes it; that macro's "{0}" reads to clang as
  // a forgotten field.
  exr_decode_pipeline_t decoder{};
  bool started = false;
  struct Destroy {
    const ExrFile& file;
    exr_decode_pipeline_t& decoder;
    bool& started;
    ~Destroy() {
      if (started) exr_decoding_destroy(file.get(), &decoder);
    }
  } destroy{file, decoder, started};
  for_each_chunk(file, window, [&](const exr_chunk_info_t& info, std::int64_t, std::int64_t) {
    check_work_stop();
    if (!started) {
      file.check(exr_decoding_initialize(file.get(), 0, &info, &decoder));
      started = true;
    } else {
      file.check(exr_decoding_update(file.get(), 0, &info, &decoder));
    }
    // Reading and decompressing only; every decode pointer stays null.
    file.check(exr_decoding_choose_default_routines(file.get(), 0, &decoder));
    decoder.unpack_and_convert_fn = nullptr;
    file.check(exr_decoding_run(file.get(), 0, &decoder));
  });
}

bool has_channel(const exr_attr_chlist_t& list, std::string_view name) {
  for (int i = 0; i < list.num_channels; ++i)
    if (std::string_view(list.entries[i].name.str, list.entries[i].name.length) == name)
      return true;
  return false;
}

// Serves the file from memory to the C++ library; OpenEXR reads memory-mapped streams without
// copying.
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

// Rows read in one call: whole chunks (or rows of tiles), at least 16 rows, so that each call
// inflates its chunks once and a picture of single-line chunks does not make one call a row.
std::uint32_t band_rows(std::uint32_t chunk_rows) {
  constexpr std::uint32_t kMinBandRows = 16;
  chunk_rows = std::max(chunk_rows, 1u);
  return (kMinBandRows + chunk_rows - 1) / chunk_rows * chunk_rows;
}

DecodedImage read_pixels(std::span<const std::uint8_t> bytes, std::uint32_t chunk_rows) {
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
    // A band at a time, where a stop asked for ends the read.
    const std::uint32_t band = band_rows(chunk_rows);
    for (std::uint32_t top = 0; top < height; top += band) {
      check_work_stop();
      const int first = window.min.y + static_cast<int>(top);
      file.readPixels(first, first + static_cast<int>(std::min(band, height - top)) - 1);
    }
    return image;
  }

  // Luminance and chroma: let OpenEXR turn them into RGB, a band of rows at a time, so that its
  // half-float rows never stand beside the whole picture.
  stream.seekg(0);
  Imf::RgbaInputFile rgba_file(stream, 1);
  constexpr std::uint32_t kBandRows = 16;
  const std::uint32_t band_rows = std::min(height, kBandRows);
  check_decoded_size(width, height, layout, std::uint64_t{width} * band_rows * sizeof(Imf::Rgba));
  DecodedImage image = allocate_image(width, height, layout);
  std::vector<Imf::Rgba> band(std::size_t{width} * band_rows);
  auto* out = reinterpret_cast<float*>(image.pixels.data());
  for (std::uint32_t top = 0; top < height; top += band_rows) {
    check_work_stop();
    const std::uint32_t rows = std::min(band_rows, height - top);
    const int first = window.min.y + static_cast<int>(top);
    rgba_file.setFrameBuffer(band.data() - window.min.x - std::ptrdiff_t{first} * width, 1, width);
    rgba_file.readPixels(first, first + static_cast<int>(rows) - 1);
    for (std::size_t i = 0; i < std::size_t{rows} * width; ++i) {
      const Imf::Rgba& p = band[i];
      *out++ = p.r;
      *out++ = p.g;
      *out++ = p.b;
      if (alpha) *out++ = p.a;
    }
  }
  return image;
}

// What OpenEXR's C++ reader holds beside the picture for a tiled part: a row of tiles, as tall
// as a tile is stated, for each channel it gives us as floats (four at most), and two tile
// buffers whose compressors each hold a whole stated tile in and out. The C core cuts tiles to
// the data window, so a tile stated far larger than the picture passes its checks.
std::uint64_t tile_working_bytes(const ExrFile& file, const exr_attr_chlist_t& channels,
                                 const Window& window) {
  std::uint32_t tile_w = 0, tile_h = 0;
  exr_tile_level_mode_t level{};
  exr_tile_round_mode_t round{};
  file.check(exr_get_tile_descriptor(file.get(), 0, &tile_w, &tile_h, &level, &round));
  std::uint64_t pixel = 0;
  for (int i = 0; i < channels.num_channels; ++i)
    pixel += channels.entries[i].pixel_type == EXR_PIXEL_HALF ? 2 : 4;
  // Products that do not fit stay at the largest value, which no limit admits.
  auto times = [](std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
  };
  constexpr std::uint64_t kRowPixel = 4 * sizeof(float);
  constexpr std::uint64_t kTileCopies = 4;
  const std::uint64_t row = times(times(window.width, tile_h), kRowPixel);
  const std::uint64_t tiles = times(times(times(tile_w, tile_h), pixel), kTileCopies);
  return tiles > UINT64_MAX - row ? UINT64_MAX : row + tiles;
}

// A chunk holds every channel of its lines, so OpenEXR inflates and reads all of them to give the
// few we take, and twice: as the chunks are checked and as the pixels are read. The channels of
// a file may hold no more than the float picture they give, and this much besides, so that a
// file costs no more than a picture of its size (100 channels of 300,000 x 16 took 51 s for a
// picture of 54 MiB).
constexpr std::uint64_t kExtraChannelBytes = 8 * 1024 * 1024;

// Bytes of every channel over the whole data window, in the file's own sample types.
std::uint64_t stored_bytes(const exr_attr_chlist_t& channels, const Window& window) {
  std::uint64_t total = 0;
  for (int i = 0; i < channels.num_channels; ++i) {
    const exr_attr_chlist_entry_t& channel = channels.entries[i];
    const std::uint64_t x_step = static_cast<std::uint64_t>(std::max(channel.x_sampling, 1));
    const std::uint64_t y_step = static_cast<std::uint64_t>(std::max(channel.y_sampling, 1));
    const std::uint64_t samples =
        (window.width + x_step - 1) / x_step * ((window.height + y_step - 1) / y_step);
    total += samples * (channel.pixel_type == EXR_PIXEL_HALF ? 2 : 4);
    // The picture passed the size limit, so a channel holds under 2^32 bytes: no overflow
    // before the limit is passed.
    if (total > 2 * kMaxDecodedBytes) break;
  }
  return total;
}

// What OpenEXR's C++ reader holds of a scan-line chunk: two line buffers, each with its
// decompressor's input and output, a chunk unpacked each. The C core's check of the chunks
// before holds less: the packed chunk, the unpacked one and scratch space.
constexpr std::uint64_t kChunkCopies = 4;

// The C core checks the header, the chunk table and every chunk before the C++ library, which
// trusts them, reads a pixel. Gives the rows of a chunk (or of a row of tiles).
std::uint32_t check_file(std::span<const std::uint8_t> bytes) {
  const ExrFile file(bytes);
  exr_attr_box2i_t box{};
  file.check(exr_get_data_window(file.get(), 0, &box));
  const Window window{box.min.x, box.min.y, extent(box.min.x, box.max.x),
                      extent(box.min.y, box.max.y)};
  const exr_attr_chlist_t* channels = nullptr;
  file.check(exr_get_channels(file.get(), 0, &channels));
  if (channels == nullptr) throw Error("OpenEXR part has no channel list");
  exr_storage_t storage{};
  file.check(exr_get_storage(file.get(), 0, &storage));
  const PixelLayout layout =
      has_channel(*channels, "A") ? PixelLayout::Rgba32F : PixelLayout::Rgb32F;
  const bool tiled = storage == EXR_STORAGE_TILED;
  check_decoded_size(window.width, window.height, layout,
                     tiled ? tile_working_bytes(file, *channels, window) : 0);
  const std::uint64_t picture =
      std::uint64_t{window.width} * window.height * bytes_per_pixel(layout);
  if (stored_bytes(*channels, window) > picture + kExtraChannelBytes)
    throw Error("OpenEXR channels hold more than the picture they give");
  const std::uint64_t largest_chunk = check_chunks(file, window);
  if (!tiled) {
    check_decoded_size(
        window.width, window.height, layout,
        largest_chunk > UINT64_MAX / kChunkCopies ? UINT64_MAX : largest_chunk * kChunkCopies);
  }
  decompress_chunks(file, window);
  std::int32_t rows = 1;
  if (tiled) {
    std::int32_t tile_w = 0;
    file.check(exr_get_tile_sizes(file.get(), 0, 0, 0, &tile_w, &rows));
  } else {
    file.check(exr_get_scanlines_per_chunk(file.get(), 0, &rows));
  }
  return static_cast<std::uint32_t>(std::max(rows, 1));
}

DecodedImage read_exr(std::span<const std::uint8_t> bytes) {
  check_openexr_headers(bytes);
  const std::uint32_t chunk_rows = check_file(bytes);
  return read_pixels(bytes, chunk_rows);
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
