// A task script run for one file: compile, on_file in the sandbox, plan validation.
#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "core/script/run_on_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const tw::FileInfo file{"/pictures/holiday/beach.jpg", "beach.jpg", "beach", "jpg", 123456};
  try {
    // Log lines go nowhere: the application log is not set up here.
    tw::run_on_file(source, file, {.log = [](std::string_view, std::string_view) {}});
  } catch (const tw::Error&) {
  }
  return 0;
}
