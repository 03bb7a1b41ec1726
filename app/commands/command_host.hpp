#pragma once

#include <filesystem>
#include <memory>

#include "app/commands/asset_scope.hpp"

namespace tw {

class AssetScope;
class DesktopSession;
class EngineState;
class TaskActivity;
class TrayMenuHost;

// A window of the desktop shell with a web view, as a command sees its caller. The shell's
// own window type derives from it; the commands that act on their window cast back to it.
class PageWindow {
 public:
  virtual ~PageWindow() = default;
};

// The two pieces of shared state the shell registers at start-up.
enum class SharedState { engine_state, config_path };

// What the commands need of the desktop shell. The shell implements it; tests fake it.
class CommandHost {
 public:
  virtual ~CommandHost() = default;

  // The scope of the asset protocol through which pages load local images.
  virtual AssetScope& asset_scope() = 0;

  virtual bool has_shared_state(SharedState which) const = 0;

  // The shared state itself, once registered.
  virtual EngineState& engine_state() = 0;
  // The configuration file, resolved once at start-up.
  virtual const std::filesystem::path& registered_config_path() const = 0;
  // The tray menu's window and the program actions it triggers; none where there is no tray.
  virtual TrayMenuHost* tray_menu() { return nullptr; }
  // The work as it happens, which the shell sends to its pages; none where nobody shows it.
  virtual std::shared_ptr<TaskActivity> activity() { return nullptr; }
  // The desktop program's own settings (start with the session, the page's look); none where
  // they are not kept.
  virtual DesktopSession* desktop_session() { return nullptr; }
};

}  // namespace tw
