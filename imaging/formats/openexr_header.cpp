#include "imaging/formats/openexr_header.hpp"

#include <OpenEXR/openexr.h>
#include <fmt/format.h>

#include <optional>
#include <string>

#include "base/error.hpp"
#include "imaging/formats/byte_stream.hpp"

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
    return -1;
  }
}

int64_t stream_size(exr_const_context_t, void* user) {
  return static_cast<int64_t>(static_cast<ExrStream*>(user)->file->size());
}

void keep_error(exr_const_context_t ctxt, exr_result_t, const char* message) {
  void* user = nullptr;
  if (exr_get_user_data(ctxt, &user) != EXR_ERR_SUCCESS || user == nullptr) return;
  auto& error = static_cast<ExrStream*>(user)->error;
  if (error.empty() && message != nullptr) error = message;
}

// Walks the headers through any source of the file's bytes: `next()` gives the next byte or
// nothing at the end, `skip(n)` passes over n bytes, `left()` counts the bytes after the
// position.
template <class Source>
void walk_headers(Source& in) {
  std::uint8_t head[8];
  for (std::uint8_t& byte : head) {
    const std::optional<std::uint8_t> next = in.next();
    if (!next) return;
    byte = *next;
  }
  constexpr std::uint8_t kMultipartFlag = 0x10;  // bit 12 of the version field
  const bool multipart = (head[5] & kMultipartFlag) != 0;
  // Each header is a list of attributes (name, NUL, type name, NUL, a 32-bit size and that many
  // bytes) closed by an empty name; in a multipart file an empty header closes the list.
  const auto skip_text = [&] {
    for (int length = 0; length <= 256; ++length) {
      const std::optional<std::uint8_t> c = in.next();
      if (!c) return false;
      if (*c == 0) return true;
    }
    return false;
  };
  for (std::size_t parts = 0;;) {
    std::optional<std::uint8_t> first = in.next();
    if (!first || (multipart && *first == 0)) return;  // the end of the headers
    if (++parts > kMaxOpenExrParts)
      throw Error(fmt::format("OpenEXR file has more than {} parts", kMaxOpenExrParts));
    for (; first && *first != 0; first = in.next()) {
      if (!skip_text() || !skip_text()) return;  // the rest of the name, the type name
      std::uint32_t size = 0;
      for (int i = 0; i < 4; ++i) {
        const std::optional<std::uint8_t> byte = in.next();
        if (!byte) return;
        size |= std::uint32_t{*byte} << (8 * i);
      }
      if (size > 0x7fffffff) return;
      // OpenEXR's C++ reader allocates an attribute of a type it does not know before reading it.
      if (size > in.left()) throw Error("OpenEXR attribute runs past the end of the file");
      in.skip(size);
    }
    if (!first || !multipart) return;
  }
}

class FileSource {
 public:
  explicit FileSource(const InputFile& file) : stream_(file, 0), size_(file.size()) {}
  std::optional<std::uint8_t> next() { return stream_.next(); }
  void skip(std::uint32_t n) { stream_.seek(stream_.position() + n); }
  std::uint64_t left() const { return stream_.position() < size_ ? size_ - stream_.position() : 0; }

 private:
  ByteStream stream_;
  std::uint64_t size_;
};

class MemorySource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::optional<std::uint8_t> next() {
    if (at_ >= bytes_.size()) return std::nullopt;
    return bytes_[at_++];
  }
  void skip(std::uint32_t n) { at_ += n; }
  std::uint64_t left() const { return at_ < bytes_.size() ? bytes_.size() - at_ : 0; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t at_ = 0;
};

}  // namespace

void check_openexr_headers(const InputFile& file) {
  FileSource source(file);
  walk_headers(source);
}

void check_openexr_headers(std::span<const std::uint8_t> bytes) {
  MemorySource source(bytes);
  walk_headers(source);
}

Dimensions read_openexr_dimensions(const InputFile& file) {
  check_openexr_headers(file);
  ExrStream stream{&file, {}};
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.user_data = &stream;
  init.read_fn = read_stream;
  init.size_fn = stream_size;
  init.error_handler_fn = keep_error;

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
  const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
  const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
  if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX)
    throw Error("OpenEXR data window is empty or inverted");
  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace tw
