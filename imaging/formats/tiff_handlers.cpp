/*
 * Connects libtiff to an InputFile through callbacks, and keeps error text instead of printing it.
 * The constructor passes the address of one State to libtiff both as the client handle and as the
 * error handler's user data. The read and seek callbacks share the offset in it, and the error
 * callback stores the message that fail() later turns into an Error.
 */
#include "imaging/formats/tiff_handlers.hpp"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "base/error.hpp"

namespace tw {

namespace {

std::string format_message(const char* module, const char* fmt, va_list ap) {
  // vsnprintf cuts the text at 511 characters, before the module name is prepended.
  char buffer[512];
  std::vsnprintf(buffer, sizeof buffer, fmt, ap);
  std::string message = buffer;
  if (module != nullptr && *module != '\0') message = std::string(module) + ": " + message;
  return message;
}

}  // namespace

void silence_tiff_global_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

TiffSession::TiffSession(const InputFile& file) : state_(std::make_unique<State>()) {
  silence_tiff_global_handlers();
  state_->file = &file;

  auto read = [](thandle_t h, void* buf, tmsize_t size) -> tmsize_t {
    auto* s = static_cast<State*>(h);
    if (size < 0) return -1;
    // An Error must not unwind through libtiff's C code, so it becomes the -1 that reports a
    // failed read.
    try {
      const std::size_t n = s->file->read_at(
          s->offset, {static_cast<std::uint8_t*>(buf), static_cast<std::size_t>(size)});
      s->offset += n;
      return static_cast<tmsize_t>(n);
    } catch (const Error&) {
      return -1;
    }
  };
  auto write = [](thandle_t, void*, tmsize_t) -> tmsize_t { return -1; };
  auto seek = [](thandle_t h, toff_t off, int whence) -> toff_t {
    auto* s = static_cast<State*>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
      base = s->offset;
    else if (whence == SEEK_END)
      base = s->file->size();
    else if (whence != SEEK_SET)
      return static_cast<toff_t>(-1);
    // From offset 100, a move of -4 arrives as 2^64 - 4 and the sum wraps to 96.
    s->offset = base + off;  // libtiff passes signed moves as wrapped unsigned values
    return s->offset;
  };
  // The InputFile belongs to the caller and has to outlive the session, so closing leaves it
  // alone.
  auto close = [](thandle_t) -> int { return 0; };
  auto size = [](thandle_t h) -> toff_t { return static_cast<State*>(h)->file->size(); };
  auto map = [](thandle_t, void**, toff_t*) -> int { return 0; };
  auto unmap = [](thandle_t, void*, toff_t) {};

  auto on_error = [](TIFF*, void* user, const char* module, const char* fmt, va_list ap) -> int {
    auto* s = static_cast<State*>(user);
    // Later errors are dropped. Returning 1 tells libtiff the message is handled, so it does not
    // go on to the global handler.
    if (s->error.empty()) s->error = format_message(module, fmt, ap);
    return 1;
  };
  auto on_warning = [](TIFF*, void*, const char*, const char*, va_list) -> int { return 1; };

  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                       TIFFOpenOptionsFree);
  if (!options) throw Error("out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, state_.get());
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, state_.get());
  // "m": no memory mapping, everything goes through the read procedure above. "D": strip and
  // tile offset arrays are loaded when first used, so opening a huge TIFF reads only its
  // directory.
  tiff_ = TIFFClientOpenExt("tiff", "rmD", state_.get(), read, write, seek, close, size, map, unmap,
                            options.get());
  // A throw here skips the destructor, but there is no handle to close and the members clean up
  // after themselves.
  if (tiff_ == nullptr) fail("cannot read TIFF header");
}

TiffSession::~TiffSession() {
  // Runs before state_ is destroyed, since libtiff can still call back into State while closing.
  if (tiff_ != nullptr) TIFFClose(tiff_);
}

void TiffSession::fail(const std::string& what) const {
  if (state_->error.empty()) throw Error(what);
  throw Error(state_->error).context(what);
}

}  // namespace tw
