#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/legacy/legacy_config.hpp"
#include "core/legacy/legacy_toml.hpp"
#include "core/store/toml_decode.hpp"
#include "imaging/output_format.hpp"

namespace tw {

namespace td = toml_decode;

namespace {

constexpr std::string_view kActionExpecting = "internally tagged enum LegacyAction";

enum class Variant { convert, organize };

Variant read_tag(const td::Value& v) {
  const auto* tag = v.node().as_string();
  if (tag == nullptr) v.invalid_type("variant identifier");
  if (tag->get() == "convert") return Variant::convert;
  if (tag->get() == "organize") return Variant::organize;
  v.fail("unknown variant `" + tag->get() + "`, expected `convert` or `organize`");
}

OutputFormat format_named(const td::Value& v, std::string_view name) {
  if (const auto format = output_format_from_name(name)) return *format;
  v.fail("unknown variant `" + std::string(name) + "`, expected `webp` or `avif`");
}

// A format is a name, or a table whose single key is the name and whose value is empty.
OutputFormat read_format(const td::Value& v) {
  if (const auto* name = v.node().as_string()) return format_named(v, name->get());
  if (!v.is_map()) v.invalid_type("string or map");
  const toml::table* table = v.node().as_table();
  if (table == nullptr || table->size() != 1)
    v.fail("invalid value: map, expected map with a single key");
  // The iterator owns the pair it hands out, so it has to outlive the binding.
  const auto entry = table->begin();
  const auto& [key, value] = *entry;
  const OutputFormat format = format_named(v, key.str());
  const toml::table* unit = value.as_table();
  if (unit == nullptr || !unit->empty()) v.key(key.str(), value).invalid_type("unit");
  return format;
}

constexpr std::array<td::Field<LegacyConvert>, 3> kConvertFields{{
    {"format", td::Need::required, td::store<&LegacyConvert::format, read_format>},
    {"quality", td::Need::required, td::store<&LegacyConvert::quality, td::read_u8>},
    {"max_kb", td::Need::optional, td::store<&LegacyConvert::max_kb, td::read_u64>},
}};
constexpr td::RecordSpec<LegacyConvert> kConvertSpec{"struct variant LegacyAction::Convert",
                                                     kConvertFields};

constexpr std::array<td::Field<LegacyOrganize>, 1> kOrganizeFields{{
    {"into", td::Need::optional, td::store<&LegacyOrganize::into, td::read_string>},
}};
constexpr td::RecordSpec<LegacyOrganize> kOrganizeSpec{"struct variant LegacyAction::Organize",
                                                       kOrganizeFields};

// The variant's fields from the same table as the tag; the `type` key is not one of them and
// is skipped like any other key the variant does not name.
template <class R>
R variant_from_table(const td::Value& v, const toml::table* table, const td::RecordSpec<R>& spec) {
  R record{};
  td::read_table_fields(record, v, table, spec.fields);
  return record;
}

// The variant's fields from the array elements after the tag; every field must be there and
// nothing may follow them.
template <class R>
R variant_from_array(const td::Value& v, const toml::array& array, const td::RecordSpec<R>& spec) {
  R record{};
  td::read_array_fields(record, v, array, 1, spec, true);
  return record;
}

}  // namespace

LegacyAction read_legacy_action(const td::Value& v) {
  if (v.is_map()) {
    const toml::table* table = v.node().as_table();  // none for a date or time
    const toml::node* tag = table != nullptr ? table->get("type") : nullptr;
    if (tag == nullptr) v.missing_field("type");
    if (read_tag(v.key("type", *tag)) == Variant::convert)
      return variant_from_table(v, table, kConvertSpec);
    return variant_from_table(v, table, kOrganizeSpec);
  }
  if (const toml::array* array = v.node().as_array()) {
    if (array->empty()) v.missing_field("type");
    if (read_tag(v.element(0, (*array)[0])) == Variant::convert)
      return variant_from_array(v, *array, kConvertSpec);
    return variant_from_array(v, *array, kOrganizeSpec);
  }
  v.invalid_type(kActionExpecting);
}

}  // namespace tw
