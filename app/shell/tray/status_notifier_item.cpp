/*
 * Exports one object on a D-Bus connection and answers a tray host from the icons, tooltip and
 * click handlers given at construction. The constructor registers the object and then asks for a
 * bus name; register_with_watcher passes that name to the watcher, and from then on the host
 * drives the rest through on_property and on_call. No change signal is sent when the menu path
 * changes, so set_menu belongs before register_with_watcher. GDBus holds a bare pointer to the
 * item, so the item stays in place until its destructor unregisters it.
 */
#include "app/shell/tray/status_notifier_item.hpp"

#include <unistd.h>

#include "base/error.hpp"
#include "core/log/log.hpp"
#include "core/log/panic_guard.hpp"

namespace tw {

namespace {

// Hosts look for the object at this path when an item registers by bus name, so it has to stay as
// it is.
constexpr const char* kPath = "/StatusNotifierItem";
constexpr const char* kInterface = "org.kde.StatusNotifierItem";

// GDBus checks incoming calls and property reads against this description before they reach
// on_call or on_property. A property added here needs an answer of the same type in on_property.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
</node>)xml";

// Parsed at the first call and kept for the life of the process, so later items share the one
// description.
GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// An empty array has no child to infer its type from, so the element type is given. Each call
// makes a new floating value for its receiver to take over.
GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

// Takes its own reference to the connection. With process id 4321 the name asked for is
// "org.kde.StatusNotifierItem-4321-1".
StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, std::vector<ArgbPixmap> icons,
                                       std::string tooltip, Clicks clicks)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      icons_(std::move(icons)),
      tooltip_(std::move(tooltip)),
      clicks_(std::move(clicks)),
      name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1") {
  // There is no setter because the description declares its properties read-only.
  static const GDBusInterfaceVTable vtable{
      &StatusNotifierItem::on_call, &StatusNotifierItem::on_property, nullptr, {}};
  GError* error = nullptr;
  object_ = g_dbus_connection_register_object(bus_, kPath, node_info()->interfaces[0], &vtable,
                                              this, nullptr, &error);
  // An id of 0 means failure. The destructor does not run for a constructor that throws, so the
  // reference to the connection is dropped here, and the message is copied before its GError is
  // freed.
  if (!object_) {
    Error failure(std::string("Failed to export the tray icon: ") + error->message);
    g_error_free(error);
    g_object_unref(bus_);
    throw failure;
  }
  // Owned before the watcher hears of it, which looks the name up at once.
  GVariant* owned = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name_.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // Stays 0 when the call itself fails, so a failed call and a refusal (3, the name has another
  // owner) end in the same fallback.
  guint32 answer = 0;
  if (owned) {
    g_variant_get(owned, "(u)", &answer);
    g_variant_unref(owned);
  }
  // Not the primary owner: the connection's own unique name serves as well.
  if (answer != 1) name_ = g_dbus_connection_get_unique_name(bus_);
}

// Unregisters while the connection is still held, so the bare pointer given to GDBus goes before
// the object does.
StatusNotifierItem::~StatusNotifierItem() {
  if (object_) g_dbus_connection_unregister_object(bus_, object_);
  g_object_unref(bus_);
}

// Can be called again for each new watcher. The reply handler is given no pointer to the item, so
// a reply that arrives after the item is gone does no harm.
void StatusNotifierItem::register_with_watcher() {
  g_dbus_connection_call(
      bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
      g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* bus, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (reply) g_variant_unref(reply);
        if (!error) return;
        log_event("app::tray", LogLevel::Warn,
                  std::string("the tray host refused the tray icon: ") + error->message);
        g_error_free(error);
      },
      nullptr);
}

// Only stores the path; a host sees it at its next read of Menu. It must be a valid D-Bus object
// path, because on_property builds a value of that type from it.
void StatusNotifierItem::set_menu(std::string object_path) {
  menu_ = std::move(object_path);
}

// The type is fixed up front, so an item without icons still yields a valid empty array. The pixel
// bytes are copied into the value, leaving icons_ free for the next read.
GVariant* StatusNotifierItem::pixmaps() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const ArgbPixmap& icon : icons_) {
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(), icon.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", icon.width, icon.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

void StatusNotifierItem::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                                 gpointer self_ptr) {
  auto& self = *static_cast<StatusNotifierItem*>(self_ptr);
  // Copied first: the reply below gives up the invocation, and the method string may go with it.
  const std::string name = method;
  // Answered before the click is handled, so the host does not wait for a window to open.
  // SecondaryActivate and Scroll get this empty reply and nothing more.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The host's coordinates are not used: the menu opens where the pointer is.
  run_guarded([&] {
    // Either handler may be empty, and calling an empty std::function would throw.
    if (name == "Activate" && self.clicks_.activate) self.clicks_.activate();
    if (name == "ContextMenu" && self.clicks_.context_menu) self.clicks_.context_menu();
  });
}

GVariant* StatusNotifierItem::on_property(GDBusConnection*, const gchar*, const gchar*,
                                          const gchar*, const gchar* property, GError** error,
                                          gpointer self_ptr) {
  const auto& self = *static_cast<StatusNotifierItem*>(self_ptr);
  const std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string("tidewell");
  if (name == "Title") return g_variant_new_string("Tidewell");
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return self.pixmaps();
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
  // The fields are icon name, icon pixmaps, title and text; the tooltip goes in as the title.
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), self.tooltip_.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(self.menu_.c_str());
  if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
      name == "AttentionIconName" || name == "AttentionMovieName")
    return g_variant_new_string("");
  // Each property in the description is answered above, so this is reached only if one is added
  // there and not here.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace tw
