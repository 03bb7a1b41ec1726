#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace tw {

// The tray icon in an XEmbed system tray, for desktops without a StatusNotifierWatcher. A
// released first button is the left click, a released third button the right click.
class XEmbedIcon {
 public:
  XEmbedIcon(GdkPixbuf* image, const std::string& tooltip, std::function<void()> left,
             std::function<void()> right);
  ~XEmbedIcon();
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  void set_visible(bool visible);
  bool embedded() const;

 private:
  GObject* icon_ = nullptr;  // a GtkStatusIcon
  std::function<void()> left_, right_;
};

}  // namespace tw
