#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "app/tray/icon_pixmap.hpp"

namespace tw {

// The tray icon as a StatusNotifierItem of our own on the session bus. The host calls
// Activate for a left click and ContextMenu for a right click; ItemIsMenu is false, so hosts
// that honour it never open a menu of their own.
class StatusNotifierItem {
 public:
  struct Clicks {
    std::function<void()> activate;
    std::function<void()> context_menu;
  };

  // Exports the item on `bus` under a name of its own; throws Error when the bus refuses.
  StatusNotifierItem(GDBusConnection* bus, std::vector<ArgbPixmap> icons, std::string tooltip,
                     Clicks clicks);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Tells the watcher about the item; asynchronous, a refusal is logged.
  void register_with_watcher();
  // The object path of an exported menu; "/NO_DBUSMENU" when there is none.
  void set_menu(std::string object_path);
  const std::string& bus_name() const { return name_; }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* property, GError** error, gpointer self);
  GVariant* pixmaps() const;

  GDBusConnection* bus_;
  std::vector<ArgbPixmap> icons_;
  std::string tooltip_;
  Clicks clicks_;
  std::string name_;
  std::string menu_ = "/NO_DBUSMENU";
  guint object_ = 0;
};

}  // namespace tw
