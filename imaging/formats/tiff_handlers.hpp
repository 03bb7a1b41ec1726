#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/input_file.hpp"

namespace tw {

// libtiff prints warnings and errors to stderr by default. A TiffSession opens one TIFF over
// an InputFile with handlers that keep the first error message instead, so it can become the
// cause of our Error; the process-wide handlers are silenced once as well, for the few
// messages libtiff raises outside any open file.
class TiffSession {
 public:
  // Reads the header and the first directory only. Throws Error with libtiff's message.
  explicit TiffSession(const InputFile& file);
  TiffSession(const TiffSession&) = delete;
  TiffSession& operator=(const TiffSession&) = delete;
  ~TiffSession();

  TIFF* get() const { return tiff_; }
  // The first error libtiff reported since the session opened ("" when none).
  const std::string& last_error() const { return state_->error; }
  // Throws Error with `what`, libtiff's message as its cause when there is one.
  [[noreturn]] void fail(const std::string& what) const;

 private:
  struct State {
    const InputFile* file;
    std::uint64_t offset = 0;
    std::string error;
  };
  std::unique_ptr<State> state_;
  TIFF* tiff_ = nullptr;
};

// Replaces libtiff's printing process-wide handlers with silent ones; idempotent.
void silence_tiff_global_handlers();

}  // namespace tw
