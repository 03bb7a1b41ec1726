#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// Decodes the code point at `pos` of `text` and advances `pos` past it. On an ill-formed
// sequence it returns nothing and advances past its maximal subpart (at least one byte), the
// unit that lossy conversion replaces with one U+FFFD.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view text);

// Text with every ill-formed sequence replaced by U+FFFD.
std::string to_text_lossy(std::string_view bytes);

// A path as text for messages, logs, the history and scripts.
std::string path_to_text(const std::filesystem::path& path);

void append_utf8(std::string& out, char32_t cp);

}  // namespace tw
