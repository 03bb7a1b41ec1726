/*
 * Connects the menu page's two calls to the tray host: one sizes the window, the other hides it
 * and runs the chosen entry. Both look up the host first, so without a tray menu the call fails
 * before anything changes.
 */
#include "app/tray/tray_commands.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "app/commands/engine_commands.hpp"
#include "base/error.hpp"

namespace tw {

namespace {

TrayMenuHost& tray_of(const CommandContext& context) {
  TrayMenuHost* tray = context.host.tray_menu();
  if (!tray) throw Error("the tray menu is not available");
  return *tray;
}

}  // namespace

void run_tray_action(std::string_view action, EngineState& engine, TrayMenuHost& tray) {
  if (action == "quit") {
    stop_engine(engine);
    tray.quit();
  } else if (action == "pause") {
    toggle_engine_paused(engine);
    // Read back after the toggle, so the menu shows the state the engine reports.
    tray.push_menu_state(is_engine_paused(engine));
  } else if (action == "prefs") {
    tray.focus_main_window();
    tray.emit("open-settings");
  }
}

bool stale_menu_hide(const nlohmann::json& args, std::uint64_t showings) {
  // With 3 showings, a hide naming 2 is stale and one naming 3 is not.
  if (!args.is_object()) return false;
  const auto showing = args.find("showing");
  return showing != args.end() && showing->is_number() &&
         showing->get<double>() < static_cast<double>(showings);
}

void register_tray_commands(CommandTable& table) {
  table.bind("resize_tray_menu", [](const CommandContext& context, const CallArgs& args) {
    TrayMenuHost& tray = tray_of(context);
    tray.heartbeat();
    tray.resize_menu(args.window(), checked_menu_size(args.number("width"), args.number("height")));
    return nlohmann::ordered_json(nullptr);
  });
  table.bind("tray_menu_action", [](const CommandContext& context, const CallArgs& args) {
    TrayMenuHost& tray = tray_of(context);
    // Hidden first, so the menu is gone even when the action throws.
    tray.hide(args.window());
    run_tray_action(args.text("action"), context.host.engine_state(), tray);
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace tw
