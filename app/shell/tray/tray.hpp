#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "app/shell/shell.hpp"
#include "app/shell/tray/tray_menu_window.hpp"

namespace tw {

class StatusNotifierItem;
class DbusMenu;
class XEmbedIcon;

// The notification-area icon and its menu. A left click brings the main window forward, a
// right click opens the web menu at the cursor. The icon is a StatusNotifierItem while a
// watcher is on the session bus, an XEmbed icon otherwise; without any tray host the program
// runs on without one.
class Tray {
 public:
  explicit Tray(Shell& shell);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Told when no tray host has taken the icon a few seconds after it was offered: a program
  // that shows no window must show one then, or the user could not reach it.
  std::function<void()> on_no_host;

 private:
  void watcher_appeared(const std::string& owner);
  void watcher_vanished();
  void on_action(std::string_view action);

  Shell& shell_;
  TrayMenuWindow menu_;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<DbusMenu> exported_menu_;
  std::unique_ptr<XEmbedIcon> xembed_;
  guint watch_ = 0;
  guint embed_check_ = 0;
};

}  // namespace tw
