#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The formats the system writes, spelled "webp" and "avif" in scripts and settings files.
enum class OutputFormat { WebP, Avif };

inline std::string_view output_format_name(OutputFormat format) {
  return format == OutputFormat::WebP ? "webp" : "avif";
}

inline std::optional<OutputFormat> output_format_from_name(std::string_view name) {
  if (name == "webp") return OutputFormat::WebP;
  if (name == "avif") return OutputFormat::Avif;
  return std::nullopt;
}

}  // namespace tw
