/*
 * Holds the fixed list of commands that pages may call, the typed access to one call's arguments,
 * and the binding of bodies to rows. A row gives its parameters in order; CallArgs finds a key's
 * position there and takes the value at the same position. Bodies are bound first, and calls then
 * look them up with find(). A name, key or kind that disagrees with the rows is a mistake in the
 * program and goes to panic().
 */
#include "app/commands/command_table.hpp"

#include <algorithm>

#include "core/log/panic_guard.hpp"

namespace tw {

namespace {

using K = ParamKind;

const std::vector<CommandSpec>& specs() {
  // Built on first use and kept until the program ends. Table entries and CallArgs store pointers
  // to these rows, so the vector must not change afterwards.
  static const std::vector<CommandSpec> table = {
      {"get_status", {{"state", K::engine_state}}},
      {"start_engine", {{"cfgPath", K::config_path}, {"state", K::engine_state}}},
      {"stop_engine", {{"state", K::engine_state}}},
      {"set_paused", {{"paused", K::flag}, {"state", K::engine_state}}},
      {"tray_menu_action", {{"app", K::app_handle}, {"window", K::window}, {"action", K::text}}},
      {"resize_tray_menu", {{"window", K::window}, {"width", K::number}, {"height", K::number}}},
      {"list_tasks", {{"app", K::app_handle}}},
      {"create_task",
       {{"app", K::app_handle},
        {"name", K::text},
        {"watch", K::text},
        {"output", K::text},
        {"makeFolders", K::optional_flag}}},
      {"create_task_from_template",
       {{"app", K::app_handle},
        {"name", K::text},
        {"watch", K::text},
        {"output", K::text},
        {"templateId", K::text},
        {"lang", K::text},
        {"makeFolders", K::optional_flag}}},
      {"remove_task", {{"name", K::text}}},
      {"set_task_enabled", {{"name", K::text}, {"enabled", K::flag}}},
      {"set_task_recursive", {{"name", K::text}, {"recursive", K::flag}}},
      {"get_script", {{"name", K::text}}},
      {"list_templates", {}},
      {"save_script", {{"name", K::text}, {"source", K::text}}},
      {"dry_run_script", {{"name", K::text}, {"source", K::optional_text}}},
      {"run_task_now", {{"name", K::text}}, RunsOn::runtime},
      {"list_history", {{"limit", K::optional_u32}, {"task", K::optional_text}}},
      {"get_task_activity", {}},
      {"get_logs", {{"lines", K::optional_u64}}},
      {"open_log_dir", {}},
      {"get_system_lang", {}},
      {"migrate_legacy_tasks", {}},
      // The key at rest is opened with the keyring, which may wait for the user to answer a
      // prompt: never on the main thread.
      {"get_ai_settings", {}, RunsOn::runtime},
      {"save_ai_settings_cmd", {{"s", K::settings}}, RunsOn::runtime},
      {"get_ai_prompt", {{"name", K::text}}},
      {"test_ai_connection", {{"callId", K::optional_text}}, RunsOn::runtime},
      {"ai_generate_script",
       {{"name", K::text}, {"request", K::text}, {"callId", K::optional_text}},
       RunsOn::runtime},
      {"cancel_ai_call", {{"callId", K::text}}},
      // The autostart entry is a file in the user's own folder, whatever it is: never read on the
      // main thread.
      {"get_desktop_settings", {}, RunsOn::runtime},
      {"set_desktop_settings", {{"s", K::settings}}, RunsOn::runtime},
      {"set_page_look", {{"theme", K::text}, {"dark", K::flag}, {"lang", K::text}}},
  };
  return table;
}

}  // namespace

std::span<const CommandSpec> page_command_specs() {
  return specs();
}

// values must hold one entry per parameter of the row, in the row's order, with an empty one for
// those the shell supplies. spec is kept by pointer and must outlive the object.
CallArgs::CallArgs(const CommandSpec& spec, std::vector<ArgValue> values,
                   std::shared_ptr<PageWindow> window)
    : spec_(&spec), values_(std::move(values)), window_(std::move(window)) {}

const ArgValue& CallArgs::value(std::string_view key) const {
  // For "set_task_enabled", "enabled" is the parameter at index 1, so values_.at(1) is the answer.
  // at() throws if fewer values were given than the row declares.
  for (std::size_t i = 0; i < spec_->params.size(); ++i)
    if (spec_->params[i].key == key) return values_.at(i);
  panic("command " + std::string(spec_->name) + " has no parameter " + std::string(key));
}

namespace {

template <class T>
const T& as(const ArgValue& value, std::string_view key) {
  // The stored alternative must match exactly, without conversion: an optional_text parameter
  // holds an optional string, so text() on it panics even when the page sent a string.
  if (const T* v = std::get_if<T>(&value)) return *v;
  panic("parameter " + std::string(key) + " read as the wrong kind");
}

}  // namespace

const std::string& CallArgs::text(std::string_view key) const {
  return as<std::string>(value(key), key);
}
// Serves flag and optional_flag alike, since a missing optional flag is already stored as false.
bool CallArgs::flag(std::string_view key) const {
  return as<bool>(value(key), key);
}
double CallArgs::number(std::string_view key) const {
  return as<double>(value(key), key);
}
// Serves optional_u32 and optional_u64 alike. The smaller range is checked when the argument is
// read, not here.
std::optional<std::uint64_t> CallArgs::whole(std::string_view key) const {
  return as<std::optional<std::uint64_t>>(value(key), key);
}
const std::optional<std::string>& CallArgs::optional_text(std::string_view key) const {
  return as<std::optional<std::string>>(value(key), key);
}
const nlohmann::json& CallArgs::settings(std::string_view key) const {
  return as<nlohmann::json>(value(key), key);
}
// The window is kept beside the values, where its own entry is just an empty place holder.
PageWindow& CallArgs::window() const {
  if (!window_) panic("command " + std::string(spec_->name) + " has no calling window");
  return *window_;
}

void CommandTable::bind(std::string_view name, CommandBody body) {
  const auto all = page_command_specs();
  const auto spec =
      std::find_if(all.begin(), all.end(), [&](const CommandSpec& s) { return s.name == name; });
  if (spec == all.end()) panic("no page command " + std::string(name));
  if (find(name) != nullptr) panic("page command bound twice: " + std::string(name));
  // The entry points at the static row and not at a copy, so the pointer stays good for the life
  // of the table.
  entries_.push_back({&*spec, std::move(body)});
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  // The pointer returned leads into entries_, and a later bind() may move the entries. Finish
  // binding before keeping such a pointer.
  for (const Entry& entry : entries_)
    if (entry.spec->name == name) return &entry;
  return nullptr;
}

}  // namespace tw
