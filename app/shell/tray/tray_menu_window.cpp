#include "app/shell/tray/tray_menu_window.hpp"

#include <gdk/gdkx.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/commands/engine_commands.hpp"
#include "core/log/log.hpp"

namespace tw {

namespace {

constexpr std::string_view kMenuTarget = "app::tray_menu";
constexpr guint kWatchdogMs = 3000;

void log_tray(LogLevel level, const std::string& message) {
  log_event(kMenuTarget, level, message);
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

// The window a pending retry to take the pointer is for; cleared if the window goes first.
struct PointerRetry {
  GtkWidget* top = nullptr;
  int tries_left = 0;

  static gpointer make(GtkWidget* top, int tries_left) {
    auto retry = std::make_unique<PointerRetry>(PointerRetry{top, tries_left});
    g_object_add_weak_pointer(G_OBJECT(top), reinterpret_cast<gpointer*>(&retry->top));
    return retry.release();
  }
  static void drop(gpointer data) {
    const std::unique_ptr<PointerRetry> retry(static_cast<PointerRetry*>(data));
    if (retry->top)
      g_object_remove_weak_pointer(G_OBJECT(retry->top), reinterpret_cast<gpointer*>(&retry->top));
  }
};

// A menu the window manager did not focus never hears of a click elsewhere (it gets no blur),
// so while it is shown it holds the pointer: presses on its page reach the page as usual, a
// press anywhere else closes it.
void hold_pointer(GtkWidget* top, int tries_left) {
  GdkWindow* gdk = gtk_widget_get_window(top);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(top));
  if (!gdk || !seat || !gtk_widget_get_mapped(top)) return;
  const GdkGrabStatus status = gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE,
                                             nullptr, nullptr, nullptr, nullptr);
  if (status == GDK_GRAB_SUCCESS) {
    // Presses on the program's other windows come here too instead of to them.
    gtk_grab_add(top);
    return;
  }
  // The window manager may not have mapped its frame yet, or another client holds the pointer
  // for a moment (the tray host, until the button that opened the menu is let go): half a
  // second of retries.
  if (tries_left <= 0) {
    log_tray(LogLevel::Warn, "tray-menu could not take the pointer; it closes on focus loss only");
    return;
  }
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer data) -> gboolean {
        auto* retry = static_cast<PointerRetry*>(data);
        if (retry->top) hold_pointer(retry->top, retry->tries_left);
        return G_SOURCE_REMOVE;
      },
      PointerRetry::make(top, tries_left - 1), PointerRetry::drop);
}

void release_pointer(GtkWidget* top) {
  if (gtk_widget_has_grab(top)) gtk_grab_remove(top);
  if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(top)))
    gdk_seat_ungrab(seat);
}

bool outside(GtkWidget* top, double x_root, double y_root) {
  GdkWindow* gdk = gtk_widget_get_window(top);
  if (!gdk) return true;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  return x_root < frame.x || y_root < frame.y || x_root >= frame.x + frame.width ||
         y_root >= frame.y + frame.height;
}

void close_on_press_outside(GtkWidget* top) {
  g_signal_connect(top, "map-event", G_CALLBACK((+[](GtkWidget* top, GdkEvent*, gpointer) {
                     hold_pointer(top, 25);
                     return FALSE;
                   })),
                   nullptr);
  g_signal_connect(top, "unmap",
                   G_CALLBACK(+[](GtkWidget* top, gpointer) { release_pointer(top); }), nullptr);
  g_signal_connect(top, "button-press-event",
                   G_CALLBACK((+[](GtkWidget* top, GdkEventButton* event, gpointer) -> gboolean {
                     if (!outside(top, event->x_root, event->y_root)) return FALSE;
                     gtk_widget_hide(top);
                     return TRUE;
                   })),
                   nullptr);
}

// The pause state, whether the menu speaks Chinese, and the main page's look: its language and
// theme, which the menu takes on as its own.
std::string state_script(bool paused, const PageLook& look) {
  const nlohmann::json page = {{"lang", look.lang}, {"theme", look.theme}, {"dark", look.dark}};
  return std::string("if (window.__applyState) { window.__applyState(") +
         (paused ? "true" : "false") + ", " + (look.lang == "zh" ? "true" : "false") + ", " +
         page.dump() + "); }";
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
  close_on_press_outside(top);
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
  // Once more now that it is mapped: asked for the same place as at its last showing, GTK sends
  // nothing, and the window would come back where the fit last moved it.
  gtk_window_move(w.window, at.x / s, at.y / s);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  // A window shown from a D-Bus call has no event time of its own; the server's is current.
  const guint32 time = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : 0;
  gtk_window_present_with_time(w.window, time);
  // The page names the showing its hides are for (stale_menu_hide): a close set off late by the
  // focus loss of its last hide must not hide the menu shown now.
  ++showings_;
  const std::string shown =
      "window.__twTrayShown && window.__twTrayShown(" + std::to_string(showings_) + ");";
  webkit_web_view_evaluate_javascript(w.view, shown.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// WebKit can report a page's load finished before the page's own (module) script has run, and a
// hidden page gets no resize observations to fit itself by: a fit asked for then would be lost,
// and a rebuilt menu, which shows on its first fit, would never appear. So the request waits for
// the document's scripts when they are still to run.
constexpr const char* kFitScript = R"js((() => {
  const fit = () => window.__twTrayFit && window.__twTrayFit();
  const scriptsToRun =
    document.readyState === 'loading' || (document.readyState === 'interactive' && !window.__twTrayFit);
  if (scriptsToRun) document.addEventListener('DOMContentLoaded', fit, { once: true });
  else fit();
})();)js";

void TrayMenuWindow::ask_fit(ShellWindow& w) {
  webkit_web_view_evaluate_javascript(
      w.view, kFitScript, -1, nullptr, nullptr, nullptr,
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
    auto owned = std::make_unique<Check>(Check{this, showing});
    Check* pending = owned.get();
    pending->id = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kWatchdogMs,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Check*>(data);
          c->self->forget_source(c->id);
          c->self->check(c->showing);
          return G_SOURCE_REMOVE;
        },
        owned.release(),
        [](gpointer data) { const std::unique_ptr<Check> done(static_cast<Check*>(data)); });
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
  // Shown at the cursor once its page has answered a fit: the page hides its window while it
  // loads, and its answer comes after that hide, so the menu cannot vanish under the user.
  // It is fitted and told the state like any showing, but not watched, so a page that keeps
  // dying is not rebuilt over and over.
  reveal_on_fit_ = true;
  g_signal_connect(w.view, "load-changed",
                   G_CALLBACK((+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* self = static_cast<TrayMenuWindow*>(data);
                     g_signal_handlers_disconnect_by_data(view, self);
                     ShellWindow* w = self->shell_.window(kLabel);
                     if (w && w->view == view) self->ask_fit(*w);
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
  if (reveal_on_fit_) {
    reveal_on_fit_ = false;
    position(w);
    push_menu_state(is_engine_paused(shell_.engine_state()));
    return;
  }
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
    webkit_web_view_evaluate_javascript(w->view, state_script(paused, shell_.page_look()).c_str(),
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tw
