#include "app/shell/tray/tray_menu_window.hpp"

#include <gdk/gdkx.h>

#include <cmath>
#include <string>

#include "app/commands/engine_commands.hpp"
#include "app/commands/system_commands.hpp"
#include "core/log/log.hpp"

namespace tw {

namespace {

constexpr std::string_view kTarget = "app::tray_menu";
constexpr guint kWatchdogMs = 3000;

void log_tray(LogLevel level, const std::string& message) {
  log_event(kTarget, level, message);
}

WindowConfig menu_window_config() {
  WindowConfig c;
  c.label = TrayMenuWindow::kLabel;
  c.url = "tray_menu.html?v=2";
  c.title = "Tidewell Tray Menu";
  c.width = TrayMenuWindow::kSize.width;
  c.height = TrayMenuWindow::kSize.height;
  c.visible = false;
  c.decorations = false;
  c.shadow = false;
  c.transparent = true;
  c.always_on_top = true;
  c.skip_taskbar = true;
  c.resizable = false;
  c.focus = false;
  return c;
}

std::string state_script(bool paused) {
  const bool zh = system_lang(process_env) == "zh";
  return std::string("if (window.__applyState) { window.__applyState(") +
         (paused ? "true" : "false") + ", " + (zh ? "true" : "false") + "); }";
}

}  // namespace

TrayMenuWindow::TrayMenuWindow(Shell& shell, MonoClock clock)
    : shell_(shell), watch_(std::move(clock)) {
  build();
  shell_.set_tray_menu(this);
}

TrayMenuWindow::~TrayMenuWindow() {
  shell_.set_tray_menu(nullptr);
  for (const guint id : sources_)
    g_source_remove(id);
  if (ShellWindow* w = shell_.window(kLabel)) {
    g_signal_handlers_disconnect_by_data(w->window, this);
    g_signal_handlers_disconnect_by_data(w->view, this);
  }
}

ShellWindow& TrayMenuWindow::build() {
  ShellWindow& w = shell_.open_window(menu_window_config());
  menu_size_ = kSize;
  menu_top_.reset();
  GtkWidget* top = GTK_WIDGET(w.window);
  // See-through where the page draws nothing; a screen without a compositor shows black there.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(top)))
    gtk_widget_set_visual(top, rgba);
  gtk_widget_set_app_paintable(top, TRUE);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(w.view, &clear);
  // A window the user cannot resize takes its page's size request as its size.
  gtk_widget_set_size_request(GTK_WIDGET(w.view), static_cast<int>(kSize.width),
                              static_cast<int>(kSize.height));
  gtk_window_set_skip_pager_hint(w.window, TRUE);
  gtk_window_set_type_hint(w.window, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_focus_on_map(w.window, FALSE);
  return w;
}

void TrayMenuWindow::position(ShellWindow& w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) {
    log_tray(LogLevel::Error, "tray-menu cursor_position failed: no pointer device");
    return;
  }
  int cursor_x = 0, cursor_y = 0;
  gdk_device_get_position(pointer, nullptr, &cursor_x, &cursor_y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, cursor_x, cursor_y);
  const int s = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  std::optional<MonitorArea> area;
  if (monitor) {
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);
    area = MonitorArea{double(g.x) * s, double(g.y) * s, double(g.width) * s, double(g.height) * s,
                       double(s)};
  }
  // The size last asked for: the window system may not have applied it yet.
  const std::optional<PixelSize> outer = PixelSize{menu_size_.width * s, menu_size_.height * s};
  const PixelPoint at =
      place_tray_menu(double(cursor_x) * s, double(cursor_y) * s, area, outer, kSize);
  gtk_window_move(w.window, at.x / s, at.y / s);
  menu_top_ = at;
  gtk_widget_show(GTK_WIDGET(w.window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  // A window shown from a D-Bus call has no event time of its own; the server's is current.
  const guint32 time = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : 0;
  gtk_window_present_with_time(w.window, time);
}

void TrayMenuWindow::ask_fit(ShellWindow& w) {
  webkit_web_view_evaluate_javascript(
      w.view, "window.__twTrayFit && window.__twTrayFit();", -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (!error) return;
        // A failing page script is the page's business; a script that never reached a page is
        // worth a line.
        if (error->domain != WEBKIT_JAVASCRIPT_ERROR)
          log_tray(LogLevel::Warn,
                   std::string("tray-menu fit eval dispatch failed: ") + error->message);
        g_error_free(error);
      },
      nullptr);
}

void TrayMenuWindow::show() {
  log_tray(LogLevel::Info, "show_tray_menu invoked");
  if (ShellWindow* w = shell_.window(kLabel)) {
    position(*w);
    const auto showing = watch_.begin_showing();
    ask_fit(*w);
    struct Check {
      TrayMenuWindow* self;
      TrayMenuWatch::Showing showing;
      guint id = 0;
    };
    auto* pending = new Check{this, showing};
    pending->id = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kWatchdogMs,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Check*>(data);
          c->self->forget_source(c->id);
          c->self->check(c->showing);
          return G_SOURCE_REMOVE;
        },
        pending, [](gpointer data) { delete static_cast<Check*>(data); });
    sources_.insert(pending->id);
  } else {
    log_tray(LogLevel::Warn, std::string("tray-menu window `") + kLabel + "` not found");
  }
  push_menu_state(is_engine_paused(shell_.engine_state()));
}

void TrayMenuWindow::check(TrayMenuWatch::Showing showing) {
  if (!watch_.stale(showing)) return;
  log_tray(LogLevel::Error, "tray-menu webview stale (no heartbeat since show at " +
                                std::to_string(showing.show_ms) + "), recreating window");
  rebuild();
}

void TrayMenuWindow::rebuild() {
  if (ShellWindow* old = shell_.window(kLabel)) {
    g_signal_handlers_disconnect_by_data(old->window, this);
    g_signal_handlers_disconnect_by_data(old->view, this);
    shell_.destroy_window(kLabel);
  }
  ShellWindow& w = build();
  watch_.rebuilt();
  log_tray(LogLevel::Info, "tray-menu window recreated after webview failure");
  // Shown once its page is up: the page hides its window when it loads, and a menu shown
  // before that would vanish at once. It is then fitted and told the state like any showing,
  // but not watched, so a page that keeps dying is not rebuilt over and over.
  g_signal_connect(w.view, "load-changed",
                   G_CALLBACK((+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* self = static_cast<TrayMenuWindow*>(data);
                     g_signal_handlers_disconnect_by_data(view, self);
                     ShellWindow* w = self->shell_.window(kLabel);
                     if (!w || w->view != view) return;
                     self->position(*w);
                     self->ask_fit(*w);
                     self->push_menu_state(is_engine_paused(self->shell_.engine_state()));
                   })),
                   this);
}

void TrayMenuWindow::resize_menu(PageWindow& page, PixelSize size) {
  auto& w = static_cast<ShellWindow&>(page);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  const int s = gdk ? gdk_window_get_scale_factor(gdk) : 1;
  // Measured against what was last asked of the window, not what the window system reports:
  // two fits in quick succession would otherwise both move the menu up.
  const double old_height = menu_size_.height * s;
  const int width = static_cast<int>(std::lround(size.width));
  const int height = static_cast<int>(std::lround(size.height));
  gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
  gtk_window_resize(w.window, width, height);
  menu_size_ = size;
  if (!menu_top_) return;
  if (const auto top = keep_bottom_edge(old_height, size.height, s, menu_top_->y)) {
    menu_top_->y = *top;
    gtk_window_move(w.window, menu_top_->x / s, *top / s);
  }
}

void TrayMenuWindow::hide(PageWindow& page) {
  gtk_widget_hide(GTK_WIDGET(static_cast<ShellWindow&>(page).window));
}

void TrayMenuWindow::push_menu_state(bool paused) {
  if (on_state) on_state(paused);
  if (ShellWindow* w = shell_.window(kLabel))
    webkit_web_view_evaluate_javascript(w->view, state_script(paused).c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace tw
