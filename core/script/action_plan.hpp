#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "imaging/output_format.hpp"

namespace tw {

struct SaveAction {
  std::optional<std::string> dir;
  std::optional<std::string> name;
  bool operator==(const SaveAction&) const = default;
};

struct ConvertAction {
  OutputFormat format = OutputFormat::WebP;
  std::uint8_t quality = 0;             // 1..100
  std::optional<std::uint64_t> max_kb;  // at least 1
  bool operator==(const ConvertAction&) const = default;
};

// At least one limit is present; each present limit is at least 1.
struct ScaleAction {
  std::optional<std::uint32_t> max_edge;
  std::optional<std::uint32_t> max_width;
  std::optional<std::uint32_t> max_height;
  bool operator==(const ScaleAction&) const = default;
};

using Action = std::variant<SaveAction, ConvertAction, ScaleAction>;

// What a script asked for, in its order. A plan that exists is never empty: a file the script
// leaves alone has no plan at all.
using ActionPlan = std::vector<Action>;

}  // namespace tw
