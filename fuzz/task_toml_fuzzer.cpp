// The TOML readers: a task's task.toml, the configuration file's general table and the older
// single-file layout, all on the same text.
#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "core/legacy/legacy_config.hpp"
#include "core/store/general_config.hpp"
#include "core/store/task_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    tw::parse_task_toml(text);
  } catch (const tw::Error&) {
  }
  try {
    tw::parse_general_config(text);
  } catch (const tw::Error&) {
  }
  try {
    tw::load_legacy_config(text);
  } catch (const tw::Error&) {
  }
  return 0;
}
