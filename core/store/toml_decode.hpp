#pragma once

// The TOML decoding layer every settings reader of core uses. It includes toml++, which only
// core's own sources are built against, so it stays out of core's public headers.
//
// A record is read from a table by a field table: keys are visited in ascending byte order
// (toml++ keeps a table's keys sorted), keys the record does not name are skipped unseen,
// required keys that never came are reported after the present ones in field order, and the
// first fault ends the reading. Where a record is expected an array is accepted too, its
// elements read in field order. Faults are tw::Error values whose text is the message, the key
// path and the position of the faulty value.

#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::toml_decode {

// Parses a whole document; a syntax fault becomes an Error with its position.
toml::table parse_document(std::string_view text);

// How a found value is described in "invalid type" and "invalid value" messages.
std::string describe(const toml::node& node);

// A value being read, with the way that led to it from the document's root.
class Value {
 public:
  explicit Value(const toml::node& node) : node_(node) {}

  const toml::node& node() const { return node_; }
  Value key(std::string_view name, const toml::node& child) const;
  Value element(std::size_t index, const toml::node& child) const;

  // The kinds as messages see them: a date, time or date-time counts as a map.
  bool is_map() const;
  bool is_sequence() const { return node_.is_array(); }

  [[noreturn]] void fail(std::string_view message) const;
  [[noreturn]] void invalid_type(std::string_view expected) const;
  [[noreturn]] void invalid_value(std::string_view expected) const;
  [[noreturn]] void missing_field(std::string_view key) const;

 private:
  Value(const toml::node& node, const Value* parent, std::string_view key, std::size_t index)
      : node_(node), parent_(parent), key_(key), index_(index) {}
  std::string key_path() const;

  const toml::node& node_;
  const Value* parent_ = nullptr;
  std::string_view key_;
  std::size_t index_ = 0;
};

bool read_bool(const Value& v);
std::string read_string(const Value& v);
std::filesystem::path read_path(const Value& v);
std::uint8_t read_u8(const Value& v);
std::uint32_t read_u32(const Value& v);
std::uint64_t read_u64(const Value& v);
float read_f32(const Value& v);

template <class T, T (*Read)(const Value&)>
std::vector<T> read_list(const Value& v) {
  const toml::array* array = v.node().as_array();
  if (array == nullptr) v.invalid_type("a sequence");
  std::vector<T> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i)
    out.push_back(Read(v.element(i, (*array)[i])));
  return out;
}

// How a field may be left out. `optional` fields may be absent from a table but still take
// their place in the array form; `defaulted` ones may be left out of both.
enum class Need { required, optional, defaulted };

template <class R>
struct Field {
  std::string_view key;
  Need need;
  void (*read)(R& record, const Value& v);
};

template <class R>
struct RecordSpec {
  std::string_view expecting;  // "struct General": the record's name in messages
  std::span<const Field<R>> fields;
};

namespace detail {
template <class M>
struct member_owner;
template <class C, class M>
struct member_owner<M C::*> {
  using type = C;
};
}  // namespace detail

// A field reader that stores what `Read` gives into `Member`.
template <auto Member, auto Read>
void store(typename detail::member_owner<decltype(Member)>::type& record, const Value& v) {
  record.*Member = Read(v);
}

// Reads the keys of `table` (none when it is a date or time) into `record`.
template <class R>
void read_table_fields(R& record, const Value& v, const toml::table* table,
                       std::span<const Field<R>> fields) {
  std::vector<bool> seen(fields.size());
  if (table != nullptr) {
    for (const auto& [key, child] : *table) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key.str()) continue;
        fields[i].read(record, v.key(key.str(), child));
        seen[i] = true;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!seen[i] && fields[i].need == Need::required) v.missing_field(fields[i].key);
}

std::string elements_text(std::size_t count);

// Reads `array`'s elements from `first` on into `record`, one per field in field order. With
// `exact`, elements beyond the fields are a fault; otherwise they are ignored.
template <class R>
void read_array_fields(R& record, const Value& v, const toml::array& array, std::size_t first,
                       const RecordSpec<R>& spec, bool exact) {
  const std::size_t count = array.size() - first;
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (i >= count) {
      if (spec.fields[i].need == Need::defaulted) continue;
      v.fail("invalid length " + std::to_string(i) + ", expected " + std::string(spec.expecting) +
             " with " + elements_text(spec.fields.size()));
    }
    spec.fields[i].read(record, v.element(first + i, array[first + i]));
  }
  if (exact && count > spec.fields.size())
    v.fail("invalid length " + std::to_string(count) + ", expected " +
           elements_text(spec.fields.size()) + " in sequence");
}

// A record from a table, a date or time (a table without keys) or the array form.
template <class R>
R read_record(const Value& v, const RecordSpec<R>& spec) {
  R record{};
  if (v.is_map()) {
    read_table_fields(record, v, v.node().as_table(), spec.fields);
  } else if (const toml::array* array = v.node().as_array()) {
    read_array_fields(record, v, *array, 0, spec, false);
  } else {
    v.invalid_type(spec.expecting);
  }
  return record;
}

}  // namespace tw::toml_decode
