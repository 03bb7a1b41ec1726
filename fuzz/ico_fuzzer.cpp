#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "imaging/decode.hpp"
#include "imaging/input_file.hpp"

// The icon entry is chosen by reading the file, so each input goes through an in-memory file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("icon", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  try {
    const tw::InputFile file = tw::InputFile::open("/proc/self/fd/" + std::to_string(fd));
    tw::decode_image(tw::ImageFormat::Ico, file);
  } catch (const tw::Error&) {
  }
  return 0;
}
