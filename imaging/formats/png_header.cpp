/*
 * Gets a PNG's dimensions through libspng and separately lists its chunks without libspng. For the
 * dimensions, libspng pulls bytes through a callback that advances an offset in PngStream. The
 * chunk walk keeps its own offset and reads just the eight-byte chunk heads.
 */
#include "imaging/formats/png_header.hpp"

#include <spng.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "imaging/byte_order.hpp"

namespace tw {

namespace {

struct PngStream {
  const InputFile* file;
  std::uint64_t offset = 0;
};

int read_stream(spng_ctx*, void* user, void* dest, std::size_t length) {
  auto* stream = static_cast<PngStream*>(user);
  try {
    const std::size_t n =
        stream->file->read_at(stream->offset, {static_cast<std::uint8_t*>(dest), length});
    stream->offset += n;
    // libspng asks for exact lengths, so a short read counts as the end of the file.
    return n == length ? 0 : SPNG_IO_EOF;
  } catch (const Error&) {
    return SPNG_IO_ERROR;
  }
}

struct CtxDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

}  // namespace

Dimensions read_png_dimensions(const InputFile& file) {
  std::unique_ptr<spng_ctx, CtxDeleter> ctx(spng_ctx_new(0));
  if (!ctx) throw Error("out of memory");
  PngStream stream{&file};
  if (int rc = spng_set_png_stream(ctx.get(), read_stream, &stream); rc != 0)
    throw Error(spng_strerror(rc));
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0) throw Error(spng_strerror(rc));
  return {ihdr.width, ihdr.height};
}

void walk_png_chunks(const InputFile& file, const std::function<bool(const PngChunk&)>& visit) {
  std::uint64_t offset = 8;
  std::uint8_t head[8];
  // Every chunk takes at least 12 bytes, so the walk ends with the file.
  while (offset <= file.size() && file.size() - offset >= 12) {
    file.read_exact_at(offset, head);
    PngChunk chunk{};
    chunk.length = load_be32(head);
    std::memcpy(chunk.type, head + 4, 4);
    chunk.data_offset = offset + 8;
    // The loop condition left at least 12 bytes, so this subtraction cannot wrap.
    if (chunk.length > file.size() - chunk.data_offset) return;
    if (!visit(chunk)) return;
    if (std::memcmp(chunk.type, "IEND", 4) == 0) return;
    // The 4 skips the CRC: a 13-byte IHDR at 8 has data at 16, and the next chunk starts at 33.
    offset = chunk.data_offset + chunk.length + 4;
  }
}

}  // namespace tw
