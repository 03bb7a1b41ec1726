/*
 * Gets a GIF's logical screen size by letting giflib open the file through a read callback, so no
 * frame is decoded. The callback's position lives in a local that outlasts the handle, which is
 * closed on return or throw.
 */
#include "imaging/formats/gif_header.hpp"

#include <gif_lib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace tw {

namespace {

struct GifStream {
  const InputFile* file;
  std::uint64_t offset = 0;
};

// An Error must not unwind through giflib's C frames, so a failed read is reported as 0 bytes,
// which giflib takes as a short read.
int read_stream(GifFileType* gif, GifByteType* dest, int length) {
  auto* stream = static_cast<GifStream*>(gif->UserData);
  if (length <= 0) return 0;
  try {
    const std::size_t n =
        stream->file->read_at(stream->offset, {dest, static_cast<std::size_t>(length)});
    stream->offset += n;
    return static_cast<int>(n);
  } catch (const Error&) {
    return 0;
  }
}

struct GifHeaderCloser {
  void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

}  // namespace

Dimensions read_gif_dimensions(const InputFile& file) {
  GifStream stream{&file};
  int error = 0;
  // DGifOpen reads the signature, the screen descriptor and the global colour table only.
  std::unique_ptr<GifFileType, GifHeaderCloser> gif(DGifOpen(&stream, read_stream, &error));
  if (!gif) throw Error(GifErrorString(error) ? GifErrorString(error) : "cannot read GIF header");
  if (gif->SWidth < 0 || gif->SHeight < 0) throw Error("GIF screen size is negative");
  return {static_cast<std::uint32_t>(gif->SWidth), static_cast<std::uint32_t>(gif->SHeight)};
}

}  // namespace tw
