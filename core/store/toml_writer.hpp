#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

// Writes a TOML document line by line, keeping keys in the order they are added; the settings
// files fix their key order, which a general writer that sorts keys would not keep.
class TomlWriter {
 public:
  void table(std::string_view name);
  void string(std::string_view key, std::string_view value);
  void boolean(std::string_view key, bool value);
  void integer(std::string_view key, std::int64_t value);

  // The document; it ends with a newline unless it is empty.
  const std::string& text() const { return text_; }

 private:
  void key(std::string_view key);

  std::string text_;
};

// `text` as a TOML basic string, quotes included.
std::string toml_basic_string(std::string_view text);

}  // namespace tw
