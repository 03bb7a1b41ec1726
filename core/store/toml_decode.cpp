/*
 * Checks and converts single TOML values and words the faults found on the way. Each Value points
 * back to the one it was reached from, and only when a fault is reported is that chain walked to
 * spell the key path. The readers either return a converted copy or throw through the Value they
 * were given, so the first fault ends the whole reading. Parents must therefore stay alive while
 * their children are read.
 */
#include "core/store/toml_decode.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "base/error.hpp"
#include "base/number_text.hpp"
#include "base/utf8.hpp"
#include "core/store/toml_writer.hpp"

namespace tw::toml_decode {

namespace {

std::string position_text(const toml::source_region& source) {
  if (source.begin.line == 0) return {};
  return fmt::format(" at line {}, column {}", source.begin.line, source.begin.column);
}

// The found string as a message shows it: quoted, with quotes, backslashes and control
// characters (C0, DEL and C1) escaped.
std::string quoted_for_message(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // Bytes that don't decode take the default branch, where the original bytes are appended, not
    // the replacement character.
    const char32_t cp = next_code_point(text, pos).value_or(kReplacementChar);
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else
          out += text.substr(start, pos - start);
    }
  }
  out += '"';
  return out;
}

bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-'))
      return false;
  return true;
}

// Marks a step by key, because 0 is a valid element index.
constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

}  // namespace

toml::table parse_document(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    // The library's exception is translated here, so callers need to handle only Error.
    throw Error(std::string(e.description()) + position_text(e.source()));
  }
}

std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + quoted_for_message(node.as_string()->get());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point: {
      const double value = node.as_floating_point()->get();
      std::string text = shortest_decimal(value);
      // A whole number such as 3 is shown as 3.0, so that the message can't be mistaken for one
      // about an integer. Infinities and NaN stay as they are.
      if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::array:
      return "sequence";
    // Tables, dates and times end up here, in line with is_map.
    default:
      return "map";
  }
}

// The child stores the address of this Value and a view of `name`, not copies; both must outlive
// it.
Value Value::key(std::string_view name, const toml::node& child) const {
  return Value(child, this, name, kNoIndex);
}

Value Value::element(std::size_t index, const toml::node& child) const {
  return Value(child, this, {}, index);
}

bool Value::is_map() const {
  switch (node_.type()) {
    case toml::node_type::table:
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return true;
    default:
      return false;
  }
}

// Builds the path from the root down by recursion; the root adds nothing. Key a, element 2, then
// key "b c" gives a[2]."b c": an index takes no dot, and a key that isn't bare is quoted.
std::string Value::key_path() const {
  if (parent_ == nullptr) return {};
  std::string path = parent_->key_path();
  if (index_ != kNoIndex) return path + fmt::format("[{}]", index_);
  if (!path.empty()) path += '.';
  path += is_bare_key(key_) ? std::string(key_) : toml_basic_string(key_);
  return path;
}

void Value::fail(std::string_view message) const {
  std::string text(message);
  if (const std::string path = key_path(); !path.empty())
    text += fmt::format(" for key `{}`", path);
  text += position_text(node_.source());
  throw Error(std::move(text));
}

void Value::invalid_type(std::string_view expected) const {
  fail(fmt::format("invalid type: {}, expected {}", describe(node_), expected));
}

void Value::invalid_value(std::string_view expected) const {
  fail(fmt::format("invalid value: {}, expected {}", describe(node_), expected));
}

// The absent key has no node of its own, so the path and position are those of the record that
// lacks it.
void Value::missing_field(std::string_view key) const {
  fail(fmt::format("missing field `{}`", key));
}

std::string elements_text(std::size_t count) {
  return fmt::format("{} element{}", count, count == 1 ? "" : "s");
}

bool read_bool(const Value& v) {
  if (const auto* b = v.node().as_boolean()) return b->get();
  // No return is needed after this call, as it is declared noreturn and throws.
  v.invalid_type("a boolean");
}

std::string read_string(const Value& v) {
  if (const auto* s = v.node().as_string()) return s->get();
  v.invalid_type("a string");
}

std::filesystem::path read_path(const Value& v) {
  if (const auto* s = v.node().as_string()) return std::filesystem::path(s->get());
  v.invalid_type("path string");
}

namespace {

template <class T>
T read_unsigned(const Value& v, std::string_view name) {
  const auto* i = v.node().as_integer();
  if (i == nullptr) v.invalid_type(name);
  const std::int64_t n = i->get();
  // The sign is tested first so that the cast keeps the value. For u64 it is the only test that
  // can fail, since TOML integers are signed 64-bit. As u8, 255 passes, while 256 and -1 are
  // invalid values, not invalid types.
  if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) v.invalid_value(name);
  return static_cast<T>(n);
}

}  // namespace

std::uint8_t read_u8(const Value& v) {
  return read_unsigned<std::uint8_t>(v, "u8");
}
std::uint32_t read_u32(const Value& v) {
  return read_unsigned<std::uint32_t>(v, "u32");
}
std::uint64_t read_u64(const Value& v) {
  return read_unsigned<std::uint64_t>(v, "u64");
}

float read_f32(const Value& v) {
  // Whole numbers are accepted too, rounded where a float can't hold them: 16777217 becomes
  // 16777216.
  if (const auto* i = v.node().as_integer()) return static_cast<float>(i->get());
  const auto* f = v.node().as_floating_point();
  if (f == nullptr) v.invalid_type("f32");
  const double d = f->get();
  // Narrowing a finite double beyond the float range is undefined in C++; round it by hand:
  // from half an ulp above the largest float on, the nearest value is the infinity.
  if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
    // The limit lies midway between the largest float and 2^128, and a tie goes to infinity, hence
    // >=. So 3.4028235e38 becomes the largest float and 3.41e38 infinity.
    const float limit = std::fabs(d) >= 0x1.ffffffp127 ? std::numeric_limits<float>::infinity()
                                                       : std::numeric_limits<float>::max();
    // The magnitude was judged without its sign, which is put back here: -1e39 gives negative
    // infinity.
    return std::copysign(limit, static_cast<float>(d < 0 ? -1 : 1));
  }
  return static_cast<float>(d);
}

}  // namespace tw::toml_decode
