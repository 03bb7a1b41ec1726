/*
 * Reads an OpenEXR file's pixel size by letting the OpenEXR C library parse the headers through
 * callbacks over an InputFile. The file's headers are walked first, so one that check refuses
 * never reaches the library. The callbacks share one ExrStream, passed as user data, which
 * supplies the bytes and collects the error text that is thrown later.
 */
#include "imaging/formats/openexr_header.hpp"

#include <OpenEXR/openexr.h>

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace tw {

namespace {

struct ExrStream {
  const InputFile* file;
  std::string error;
};

int64_t read_stream(exr_const_context_t, void* user, void* buffer, uint64_t size, uint64_t offset,
                    exr_stream_error_func_ptr_t) {
  auto* stream = static_cast<ExrStream*>(user);
  try {
    return static_cast<int64_t>(
        stream->file->read_at(offset, {static_cast<std::uint8_t*>(buffer), size}));
  } catch (const Error&) {
    // A C++ exception must not unwind through the C library, so failure becomes a negative count.
    return -1;
  }
}

int64_t stream_size(exr_const_context_t, void* user) {
  return static_cast<int64_t>(static_cast<ExrStream*>(user)->file->size());
}

void keep_stream_error(exr_const_context_t ctxt, exr_result_t, const char* message) {
  void* user = nullptr;
  if (exr_get_user_data(ctxt, &user) != EXR_ERR_SUCCESS || user == nullptr) return;
  auto& error = static_cast<ExrStream*>(user)->error;
  // The first message wins, so later follow-on errors cannot replace the cause.
  if (error.empty() && message != nullptr) error = message;
}

}  // namespace

Dimensions read_openexr_dimensions(const InputFile& file) {
  check_openexr_headers(file);
  ExrStream stream{&file, {}};
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.user_data = &stream;
  init.read_fn = read_stream;
  init.size_fn = stream_size;
  init.error_handler_fn = keep_stream_error;

  exr_context_t ctxt = nullptr;
  const exr_result_t rc = exr_start_read(&ctxt, "exr", &init);
  struct Finish {
    exr_context_t* ctxt;
    ~Finish() {
      if (*ctxt != nullptr) exr_finish(ctxt);
    }
  } finish{&ctxt};
  auto fail = [&](exr_result_t code) {
    throw Error(stream.error.empty() ? exr_get_default_error_message(code) : stream.error);
  };
  if (rc != EXR_ERR_SUCCESS) fail(rc);

  exr_attr_box2i_t window{};
  if (const exr_result_t r = exr_get_data_window(ctxt, 0, &window); r != EXR_ERR_SUCCESS) fail(r);
  // Both corners are inclusive: 0 to 99 gives 100. The 64-bit sum keeps extreme corners from
  // overflowing, so the range check sees the true value.
  const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
  const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
  if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX)
    throw Error("OpenEXR data window is empty or inverted");
  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace tw
