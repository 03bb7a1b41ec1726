/*
 * Unpacks one complete brotli stream held in memory into a string. Input goes to the decoder in
 * slices and output comes back through a fixed stack buffer; the loop ends only on success, an
 * error or input that runs out early.
 */
#include "app/assets/brotli_decode.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tw {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

constexpr std::size_t kStep = 4096;

}  // namespace

std::optional<std::string> brotli_decode(std::span<const unsigned char> stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::string out;
  out.reserve(stored.size());
  const std::uint8_t* next_in = stored.data();
  std::size_t avail_in = 0;
  std::size_t offered = 0;
  std::uint8_t buffer[kStep];
  for (;;) {
    // A new slice is offered only once the decoder has used up the last: 5000 stored bytes go in
    // as 4096, then 904.
    if (avail_in == 0 && offered < stored.size()) {
      avail_in = std::min(kStep, stored.size() - offered);
      next_in = stored.data() + offered;
      offered += avail_in;
    }
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = kStep;
    const auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                                      &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), kStep - avail_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean this is not one stream.
        if (avail_in != 0 || offered != stored.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The next round offers the whole buffer again and keeps any unread input.
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // Empty input ends here too, since there was never anything to offer.
        if (offered == stored.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace tw
