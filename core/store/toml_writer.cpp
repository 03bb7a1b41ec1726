/*
 * Builds TOML text by appending to one string, so the order of calls is the order of the document.
 * Keys and string values share the same quoting, which keeps a quote or line break in them from
 * ending the line early. Keys added after a table header belong to that table, so top-level keys
 * have to come first.
 */
#include "core/store/toml_writer.hpp"

#include <fmt/format.h>

namespace tw {

namespace {

bool is_bare_key(std::string_view key) {
  // An empty key is valid TOML only when quoted.
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void append_key(std::string& out, std::string_view key) {
  out += is_bare_key(key) ? std::string(key) : toml_basic_string(key);
}

}  // namespace

std::string toml_basic_string(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // TOML allows no other control character unescaped, DEL included.
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", c);
        else
          out += ch;
    }
  }
  out += '"';
  return out;
}

void TomlWriter::table(std::string_view name) {
  // Puts a blank line before each table except one that opens the document.
  if (!text_.empty()) text_ += '\n';
  text_ += '[';
  append_key(text_, name);
  text_ += "]\n";
}

void TomlWriter::key(std::string_view key) {
  append_key(text_, key);
  text_ += " = ";
}

void TomlWriter::string(std::string_view key, std::string_view value) {
  // The parameter hides the method of the same name, so `this->` is required.
  this->key(key);
  text_ += toml_basic_string(value);
  text_ += '\n';
}

void TomlWriter::boolean(std::string_view key, bool value) {
  this->key(key);
  text_ += value ? "true\n" : "false\n";
}

void TomlWriter::integer(std::string_view key, std::int64_t value) {
  this->key(key);
  text_ += fmt::format("{}\n", value);
}

}  // namespace tw
