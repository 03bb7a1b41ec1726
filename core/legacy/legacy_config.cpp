/*
 * Turns the text of an older-layout TOML configuration into a LegacyConfig. Each record type has a
 * table that pairs a key with how its absence is treated and with the reader that stores its value
 * in a member. A small read function wraps each lower table, so the table above can name it as the
 * reader of a value or list element; this is why the definitions run from the innermost record
 * outward.
 */
#include "core/legacy/legacy_config.hpp"

#include <array>
#include <span>

#include "core/legacy/legacy_toml.hpp"
#include "core/store/general_toml.hpp"
#include "core/store/toml_decode.hpp"

namespace tw {

namespace td = toml_decode;

namespace {

// Script generation tests these members only for presence, so a written `min_width = 0` still
// counts as a condition and yields the check `m.width < 0`, while an absent key yields none.
constexpr std::array<td::Field<LegacyMatch>, 5> kMatchFields{{
    {"ext", td::Need::optional,
     td::store<&LegacyMatch::ext, td::read_list<std::string, td::read_string>>},
    {"min_width", td::Need::optional, td::store<&LegacyMatch::min_width, td::read_u32>},
    {"min_height", td::Need::optional, td::store<&LegacyMatch::min_height, td::read_u32>},
    {"min_megapixels", td::Need::optional, td::store<&LegacyMatch::min_megapixels, td::read_f32>},
    {"has_exif", td::Need::optional, td::store<&LegacyMatch::has_exif, td::read_bool>},
}};
constexpr td::RecordSpec<LegacyMatch> kMatchSpec{"struct LegacyMatch", kMatchFields};

LegacyMatch read_match(const td::Value& v) {
  return td::read_record(v, kMatchSpec);
}

constexpr std::array<td::Field<LegacyRule>, 2> kRuleFields{{
    {"match", td::Need::defaulted, td::store<&LegacyRule::match, read_match>},
    {"actions", td::Need::defaulted,
     td::store<&LegacyRule::actions, td::read_list<LegacyAction, read_legacy_action>>},
}};
constexpr td::RecordSpec<LegacyRule> kRuleSpec{"struct LegacyRule", kRuleFields};

LegacyRule read_rule(const td::Value& v) {
  return td::read_record(v, kRuleSpec);
}

// Only `name` and `watch` are required in a task.
constexpr std::array<td::Field<LegacyTask>, 5> kTaskFields{{
    {"name", td::Need::required, td::store<&LegacyTask::name, td::read_string>},
    {"watch", td::Need::required, td::store<&LegacyTask::watch, td::read_path>},
    {"enabled", td::Need::defaulted, td::store<&LegacyTask::enabled, td::read_bool>},
    {"notify", td::Need::defaulted, td::store<&LegacyTask::notify, td::read_bool>},
    {"rules", td::Need::defaulted,
     td::store<&LegacyTask::rules, td::read_list<LegacyRule, read_rule>>},
}};
constexpr td::RecordSpec<LegacyTask> kTaskSpec{"struct LegacyTask", kTaskFields};

LegacyTask read_task(const td::Value& v) {
  return td::read_record(v, kTaskSpec);
}

constexpr std::array<td::Field<LegacyConfig>, 2> kConfigFields{{
    {"general", td::Need::defaulted, td::store<&LegacyConfig::general, read_general>},
    {"tasks", td::Need::defaulted,
     td::store<&LegacyConfig::tasks, td::read_list<LegacyTask, read_task>>},
}};
constexpr td::RecordSpec<LegacyConfig> kConfigSpec{"struct LegacyConfig", kConfigFields};

}  // namespace

LegacyConfig load_legacy_config(std::string_view text) {
  // The parsed table lives until the record is read; the returned config owns its strings and
  // lists.
  const toml::table document = td::parse_document(text);
  return td::read_record(td::Value(document), kConfigSpec);
}

}  // namespace tw
