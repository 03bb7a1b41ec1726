#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/commands/command_host.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/engine_state.hpp"
#include "app/tray/tray_geometry.hpp"

namespace tw {

class PageWindow;

// What the tray-menu commands need of the shell, beyond the engine state.
class TrayMenuHost {
 public:
  virtual ~TrayMenuHost() = default;

  // The page's sign of life, taken before anything of a resize can fail.
  virtual void heartbeat() = 0;
  // Sizes `window` (logical pixels, already checked) so that its bottom edge stays where it
  // was. Throws Error with the window system's message.
  virtual void resize_menu(PageWindow& window, PixelSize size) = 0;
  // Hides `window`; never fails.
  virtual void hide(PageWindow& window) = 0;
  // How many times the menu has been shown; the page hears each showing's number.
  virtual std::uint64_t showings() const = 0;
  virtual void focus_main_window() = 0;
  // Sends an event without payload to every page listening to it.
  virtual void emit(std::string_view event) = 0;
  // Tells the tray-menu page the engine's pause state and the language.
  virtual void push_menu_state(bool paused) = 0;
  // Leaves the main loop with exit code 0; everything is released on the way out.
  virtual void quit() = 0;
};

// One menu entry's action: "quit" stops the engine and leaves, "pause" toggles the engine's
// pause and tells the menu, "prefs" brings the main window forward on its settings; any other
// text does nothing.
void run_tray_action(std::string_view action, EngineState& engine, TrayMenuHost& tray);

// tray_menu_action and resize_tray_menu, through the host's tray_menu().
void register_tray_commands(CommandTable& table);

// Whether a hide the menu's page asked for (`args` of its window hide) is for a showing before
// the latest of `showings`: hiding the window takes its focus, that focus loss can reach the page
// late and set off a close, and its hide must not land on the menu shown again meanwhile. The
// page names the last showing it heard of; a hide that names none is never stale.
bool stale_menu_hide(const nlohmann::json& args, std::uint64_t showings);

}  // namespace tw
