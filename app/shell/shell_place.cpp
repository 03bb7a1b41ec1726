// The main window's size and maximized state, kept from one run to the next.
#include <algorithm>

#include "app/shell/shell.hpp"

namespace tw {

namespace {

// Changes come in bursts while the user drags an edge; the file is written once they settle.
constexpr guint kSettleMs = 400;

}  // namespace

void Shell::restore_place(ShellWindow& window, const WindowConfig& config) {
  place_ = WindowPlace{static_cast<int>(config.width), static_cast<int>(config.height), false};
  const auto kept = session_.main_window();
  if (kept) {
    int width = kept->width, height = kept->height;
    // A size from a larger screen than this one is cut to it; never below the page's minimum.
    if (GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default())) {
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      width = std::min(width, area.width);
      height = std::min(height, area.height);
    }
    width = std::max(width, static_cast<int>(config.min_width.value_or(1)));
    height = std::max(height, static_cast<int>(config.min_height.value_or(1)));
    gtk_window_set_default_size(window.window, width, height);
    place_ = WindowPlace{width, height, kept->maximized};
    if (kept->maximized) gtk_window_maximize(window.window);
  }

  const auto changed = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    static_cast<Shell*>(data)->place_changed();
    return FALSE;
  };
  g_signal_connect(window.window, "configure-event", G_CALLBACK(changed), this);
  g_signal_connect(window.window, "window-state-event", G_CALLBACK(changed), this);
}

void Shell::place_changed() {
  if (place_save_) return;
  place_save_ = g_timeout_add(
      kSettleMs,
      [](gpointer data) -> gboolean {
        auto& self = *static_cast<Shell*>(data);
        self.place_save_ = 0;
        self.keep_place();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Shell::keep_place() {
  ShellWindow* main = window("main");
  if (!main || !place_) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main->window));
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  const bool maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  // The size is only the user's own while the window is neither maximized, full-screen, tiled
  // nor minimized: restored, it comes back to it.
  const GdkWindowState taken =
      static_cast<GdkWindowState>(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                  GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_ICONIFIED);
  if ((state & taken) == 0 && gtk_widget_get_visible(GTK_WIDGET(main->window))) {
    gtk_window_get_size(main->window, &place_->width, &place_->height);
  }
  // A minimized or full-screen window keeps the maximized state it had.
  if ((state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_FULLSCREEN)) == 0)
    place_->maximized = maximized;
  session_.set_main_window(*place_);
}

}  // namespace tw
