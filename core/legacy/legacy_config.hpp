#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/store/general_config.hpp"
#include "imaging/output_format.hpp"

namespace tw {

// The older layout of the configuration file kept every task inside it, as rules of conditions
// and actions. It is only read, to migrate its tasks into task folders.

struct LegacyConvert {
  OutputFormat format = OutputFormat::WebP;
  std::uint8_t quality = 0;  // as written; scripts check the 1..100 range when they run
  std::optional<std::uint64_t> max_kb;

  friend bool operator==(const LegacyConvert&, const LegacyConvert&) = default;
};

struct LegacyOrganize {
  std::optional<std::string> into;  // a folder template

  friend bool operator==(const LegacyOrganize&, const LegacyOrganize&) = default;
};

using LegacyAction = std::variant<LegacyConvert, LegacyOrganize>;

// Every field unset sets no condition; an empty `ext` list is not an unset one.
struct LegacyMatch {
  std::optional<std::vector<std::string>> ext;
  std::optional<std::uint32_t> min_width;
  std::optional<std::uint32_t> min_height;
  std::optional<float> min_megapixels;
  std::optional<bool> has_exif;

  friend bool operator==(const LegacyMatch&, const LegacyMatch&) = default;
};

struct LegacyRule {
  LegacyMatch match;
  std::vector<LegacyAction> actions;

  friend bool operator==(const LegacyRule&, const LegacyRule&) = default;
};

struct LegacyTask {
  std::string name;
  std::filesystem::path watch;
  bool enabled = true;
  std::optional<bool> notify;
  std::vector<LegacyRule> rules;

  friend bool operator==(const LegacyTask&, const LegacyTask&) = default;
};

struct LegacyConfig {
  General general;
  std::vector<LegacyTask> tasks;

  friend bool operator==(const LegacyConfig&, const LegacyConfig&) = default;
};

// Reads the whole text of a configuration file in the older layout; one of the current layout
// reads as a config without tasks. The first fault ends the reading: it throws the TOML
// reader's error with the fault's position.
LegacyConfig load_legacy_config(std::string_view text);

}  // namespace tw
