/*
 * Offers the tray icon in one of two ways, chosen by watching the session bus for the
 * StatusNotifierWatcher's name. When the watcher appears, the XEmbed icon is hidden and the item
 * registers; when it goes, or there is no bus at all, the XEmbed icon is shown and a timer checks
 * whether a tray took it. Clicks on either icon lead to the same two places, the main window and
 * menu_. The watch and the timer hold a bare pointer to the Tray, so the destructor stops both
 * before it takes the rest down.
 */
#include "app/shell/tray/tray.hpp"

#include "app/commands/engine_commands.hpp"
#include "app/shell/tray/dbus_menu.hpp"
#include "app/shell/tray/status_notifier_item.hpp"
#include "app/shell/tray/xembed_icon.hpp"
#include "base/error.hpp"
#include "core/log/log.hpp"

namespace tw {

namespace {

constexpr std::string_view kTarget = "app::tray";
constexpr const char* kTooltip = "Tidewell";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
// How long an XEmbed tray gets to take the icon before its absence is reported.
constexpr guint kEmbedGraceMs = 3000;

// Returns null unless the pixels are exactly four bytes each: a 32 by 32 icon needs 4096 bytes.
// The caller owns the image.
GdkPixbuf* icon_image(const WindowIcon& icon) {
  if (icon.width == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return nullptr;
  // Copies the pixels, so the image does not depend on `icon` living on.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* image =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return image;
}

// The icon at the sizes panels commonly ask for, so no host has to scale it.
std::vector<ArgbPixmap> icon_pixmaps(GdkPixbuf* image) {
  std::vector<ArgbPixmap> out;
  if (!image) return out;
  for (const int side : {16, 22, 24, 32, 48, 64}) {
    // A matching width takes another reference instead of a copy, so both branches leave one
    // reference to drop at the end of the loop.
    GdkPixbuf* sized = gdk_pixbuf_get_width(image) == side
                           ? GDK_PIXBUF(g_object_ref(image))
                           : gdk_pixbuf_scale_simple(image, side, side, GDK_INTERP_HYPER);
    // Scaling gives null when memory runs out; that size is left out and the others still go in.
    if (!sized) continue;
    if (gdk_pixbuf_get_has_alpha(sized) && gdk_pixbuf_get_n_channels(sized) == 4)
      out.push_back(
          argb_pixmap(gdk_pixbuf_read_pixels(sized), side, side, gdk_pixbuf_get_rowstride(sized)));
    g_object_unref(sized);
  }
  return out;
}

// Gives the owner's unique name, such as ":1.42", or nothing when the name has no owner or the
// call fails. It blocks for up to a second.
std::optional<std::string> name_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
      nullptr);
  if (!reply) return std::nullopt;
  // Points into the reply, so the text is copied before the reply is released.
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string text = owner;
  g_variant_unref(reply);
  return text;
}

}  // namespace

Tray::Tray(Shell& shell) : shell_(shell), menu_(shell) {
  menu_.on_state = [this](bool paused) {
    // Until an exported menu exists the state can be dropped, since that menu asks for the pause
    // state itself when it is built.
    if (!exported_menu_) return;
    exported_menu_->set_lang(shell_.page_look().lang);
    exported_menu_->set_paused(paused);
  };
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    log_event(kTarget, LogLevel::Warn,
              std::string("no session bus for the tray icon: ") + error->message);
    g_error_free(error);
    // Without a bus there is nothing to watch, so the fallback is started by hand.
    watcher_vanished();
    return;
  }
  try {
    GdkPixbuf* image = icon_image(shell_.context().default_window_icon);
    auto pixmaps = icon_pixmaps(image);
    // Released before the item is built, so an Error from its constructor does not leak the image.
    if (image) g_object_unref(image);
    item_ = std::make_unique<StatusNotifierItem>(
        bus_, std::move(pixmaps), kTooltip,
        StatusNotifierItem::Clicks{[this] { shell_.focus_main_window(); },
                                   [this] { menu_.show(); }});
  } catch (const Error& e) {
    // item_ stays null and construction goes on, so the watch below can still bring up the XEmbed
    // icon when there is no watcher.
    log_event(kTarget, LogLevel::Warn, e.full());
  }
  // The watcher may come, go and come back (a panel restart); the icon follows it.
  watch_ = g_bus_watch_name_on_connection(
      bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
        static_cast<Tray*>(self)->watcher_appeared(owner);
      },
      [](GDBusConnection*, const gchar*, gpointer self) {
        // Also called once at the start if nobody owns the name, which is how the first fallback
        // comes about.
        static_cast<Tray*>(self)->watcher_vanished();
      },
      this, nullptr);
}

// The icons go before menu_, which their click handlers use and which is destroyed after this
// body.
Tray::~Tray() {
  if (embed_check_) g_source_remove(embed_check_);
  if (watch_) g_bus_unwatch_name(watch_);
  exported_menu_.reset();
  item_.reset();
  xembed_.reset();
  if (bus_) g_object_unref(bus_);
}

void Tray::watcher_appeared(const std::string& owner) {
  if (xembed_) xembed_->set_visible(false);
  if (!item_) return;
  // GNOME Shell's tray never asks for a context menu: a right click there opens an exported
  // menu or nothing.
  const bool gnome_shell = bus_ && name_owner(bus_, "org.gnome.Shell") == owner;
  // Both names having one owner means that GNOME Shell is itself the watcher; a failed lookup
  // never matches. The menu is built once and kept across later appearances.
  if (gnome_shell && !exported_menu_) {
    exported_menu_ = std::make_unique<DbusMenu>(
        shell_.page_look().lang, [this](std::string_view a) { on_action(a); },
        [this] { return is_engine_paused(shell_.engine_state()); });
    item_->set_menu(DbusMenu::kPath);
  }
  // A watcher that has just appeared does not know the item, so it registers each time, after the
  // menu path is set.
  item_->register_with_watcher();
  log_event(kTarget, LogLevel::Info,
            std::string("tray icon registered with the StatusNotifierWatcher") +
                (gnome_shell ? " of GNOME Shell, with an exported menu" : ""));
}

void Tray::watcher_vanished() {
  log_event(kTarget, LogLevel::Warn,
            "no StatusNotifierWatcher on the session bus; the tray icon falls back to XEmbed");
  // Built at the first fallback, then only hidden and shown again.
  if (!xembed_) {
    GdkPixbuf* image = icon_image(shell_.context().default_window_icon);
    xembed_ = std::make_unique<XEmbedIcon>(
        image, kTooltip, [this] { shell_.focus_main_window(); }, [this] { menu_.show(); });
    if (image) g_object_unref(image);
  }
  xembed_->set_visible(true);
  // A check still pending is replaced, so the icon gets the full three seconds from the latest
  // loss.
  if (embed_check_) g_source_remove(embed_check_);
  embed_check_ = g_timeout_add(
      kEmbedGraceMs,
      [](gpointer self_ptr) -> gboolean {
        auto& self = *static_cast<Tray*>(self_ptr);
        // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise the
        // destructor or the next fallback would remove a source that is gone.
        self.embed_check_ = 0;
        if (self.xembed_ && !self.xembed_->embedded()) {
          log_event(kTarget, LogLevel::Warn,
                    "no tray host: neither a StatusNotifierWatcher nor an XEmbed tray; the "
                    "program runs without a tray icon");
          // Read when the timer fires, so it can be set after the constructor has started the
          // wait.
          if (self.on_no_host) self.on_no_host();
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

void Tray::on_action(std::string_view action) {
  run_tray_action(action, shell_.engine_state(), menu_);
}

}  // namespace tw
