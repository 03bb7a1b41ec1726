#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tw {

// The `general` table of the configuration file.
struct General {
  std::uint32_t workers = 2;  // clamped to 1..8 by the engine, stored as written
  bool notify_default = true;

  friend bool operator==(const General&, const General&) = default;
};

// The `general` table of a configuration file's text; an absent table gives the defaults.
// Other top-level keys are not looked at. Throws the TOML reader's error.
General parse_general_config(std::string_view text);

// The document `save_general_config` writes.
std::string general_config_text(const General& general);

// Replaces the whole file with a document holding only the `general` table. The file is
// written in place and its folder is not created.
void save_general_config(const std::filesystem::path& path, std::uint32_t workers,
                         bool notify_default);

// save_general_config with "重写配置失败: {path}" in front of a failure.
void rewrite_general_config(const std::filesystem::path& path, const General& general);

}  // namespace tw
