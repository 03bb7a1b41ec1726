#pragma once

#include <nlohmann/json.hpp>

#include "app/commands/command_table.hpp"
#include "app/session/desktop_session.hpp"

namespace tw {

// {"start_at_login": bool, "start_watching": bool}
nlohmann::ordered_json switches_json(const SessionSwitches& switches);

// get_desktop_settings; set_desktop_settings, whose `s` may hold either switch; set_page_look,
// through which the main page tells its theme preference, whether it came out dark, and its
// language.
void register_session_commands(CommandTable& table);

}  // namespace tw
