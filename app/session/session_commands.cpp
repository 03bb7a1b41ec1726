/*
 * Binds three commands through which the page reads and changes the desktop settings. Each handler
 * checks the arguments it takes before it asks the call's context for the session, so a rejected
 * call changes nothing. Both switch commands answer with the switches as the session reports them.
 */
#include "app/session/session_commands.hpp"

#include <optional>
#include <string>

#include "base/error.hpp"

namespace tw {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

DesktopSession& session_of(const CommandContext& context) {
  DesktopSession* session = context.host.desktop_session();
  if (!session) throw Error("The desktop settings are not kept here");
  return *session;
}

// Null counts as absent and both give nullopt; 0, 1 or "true" is an error and is not converted.
std::optional<bool> switch_of(const json& s, const char* key) {
  const auto found = s.find(key);
  if (found == s.end() || found->is_null()) return std::nullopt;
  if (!found->is_boolean())
    throw Error(std::string("invalid type: expected a boolean for `") + key + "`");
  return found->get<bool>();
}

}  // namespace

ordered_json switches_json(const SessionSwitches& switches) {
  return ordered_json{{"start_at_login", switches.start_at_login},
                      {"start_watching", switches.start_watching},
                      {"own_entry", switches.own_entry}};
}

void register_session_commands(CommandTable& table) {
  table.bind("get_desktop_settings", [](const CommandContext& context, const CallArgs&) {
    return switches_json(session_of(context).switches());
  });
  table.bind("set_desktop_settings", [](const CommandContext& context, const CallArgs& args) {
    const json& s = args.settings("s");
    // On a JSON value that is no object, find finds nothing, so without this check a list would
    // pass as a call with no switches.
    if (!s.is_object()) throw Error("invalid type: expected an object of switches");
    // Both are read before either is applied: a bad start_watching also leaves start_at_login as
    // it was.
    const auto at_login = switch_of(s, "start_at_login");
    const auto watching = switch_of(s, "start_watching");
    return switches_json(session_of(context).set_switches(at_login, watching));
  });
  table.bind("set_page_look", [](const CommandContext& context, const CallArgs& args) {
    PageLook look{args.text("theme"), args.flag("dark"), args.text("lang")};
    if (!is_theme_pref(look.theme)) throw Error("invalid theme: " + look.theme);
    if (!is_page_lang(look.lang)) throw Error("invalid language: " + look.lang);
    session_of(context).set_look(look);
    return ordered_json();
  });
}

}  // namespace tw
