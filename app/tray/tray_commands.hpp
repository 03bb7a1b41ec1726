#pragma once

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

}  // namespace tw
