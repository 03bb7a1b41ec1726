/*
 * Publishes the tray menu over D-Bus through libdbusmenu and reports a chosen entry to the owner
 * as an action string. The entry texts follow from the language and the paused state, and a change
 * to either rewrites them all. The paused state is also asked for afresh whenever the menu is
 * about to show. The signal handlers hold a bare pointer to this object, so they are disconnected
 * before the menu is released.
 */
#include "app/shell/tray/dbus_menu.hpp"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <string>

#include "app/tray/tray_texts.hpp"
#include "core/log/panic_guard.hpp"

namespace tw {

namespace {

constexpr const char* kActionKey = "tidewell-action";

}  // namespace

// Members are initialised in the order the class declares them: `paused_` calls the parameter, so
// it must come before `paused_now_`, which moves it away.
DbusMenu::DbusMenu(std::string lang, std::function<void(std::string_view)> on_action,
                   std::function<bool()> paused_now)
    : lang_(std::move(lang)),
      paused_(paused_now()),
      on_action_(std::move(on_action)),
      paused_now_(std::move(paused_now)) {
  server_ = dbusmenu_server_new(kPath);
  root_ = dbusmenu_menuitem_new();
  const auto separator = [&] {
    DbusmenuMenuitem* line = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(line, DBUSMENU_MENUITEM_PROP_TYPE,
                                   DBUSMENU_CLIENT_TYPES_SEPARATOR);
    dbusmenu_menuitem_child_append(root_, line);
    // The root took its own reference on append, so the local one is dropped.
    g_object_unref(line);
  };
  pause_ = add("pause");
  separator();
  prefs_ = add("prefs");
  separator();
  quit_ = add("quit");
  // Needs all three entries to exist, since it labels each of them.
  label_entries();
  g_signal_connect(root_, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                   G_CALLBACK((+[](DbusmenuMenuitem*, gpointer data) -> gboolean {
                     auto& self = *static_cast<DbusMenu*>(data);
                     run_guarded([&] { self.set_paused(self.paused_now_()); });
                     return FALSE;
                   })),
                   this);
  // Set last, so the tree is complete and labelled when the server gets it.
  dbusmenu_server_set_root(server_, root_);
}

DbusMenu::~DbusMenu() {
  // The list belongs to the root and is not freed here. Separators have no handler, so
  // disconnecting finds nothing on them.
  GList* items = dbusmenu_menuitem_get_children(root_);
  for (GList* i = items; i; i = i->next)
    g_signal_handlers_disconnect_by_data(i->data, this);
  g_signal_handlers_disconnect_by_data(root_, this);
  g_object_unref(server_);
  g_object_unref(root_);
}

// `action` is stored as a bare pointer with no copy, so it must outlive the item, as a string
// literal does. The returned pointer is borrowed: the root holds the reference.
DbusmenuMenuitem* DbusMenu::add(const char* action) {
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  g_object_set_data(G_OBJECT(item), kActionKey, const_cast<char*>(action));
  g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                   G_CALLBACK((+[](DbusmenuMenuitem* item, guint, gpointer data) {
                     auto& self = *static_cast<DbusMenu*>(data);
                     const char* chosen =
                         static_cast<const char*>(g_object_get_data(G_OBJECT(item), kActionKey));
                     run_guarded([&] { self.on_action_(chosen); });
                   })),
                   this);
  dbusmenu_menuitem_child_append(root_, item);
  g_object_unref(item);
  return item;
}

void DbusMenu::set_paused(bool paused) {
  paused_ = paused;
  label_entries();
}

void DbusMenu::set_lang(std::string lang) {
  lang_ = std::move(lang);
  label_entries();
}

void DbusMenu::label_entries() {
  const TrayTexts& texts = tray_texts(lang_);
  const auto label = [](DbusmenuMenuitem* item, std::string_view text) {
    // A string_view need not end in NUL, which the C call requires, hence the temporary string.
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, std::string(text).c_str());
  };
  // The entry names what a click would do, so a paused program offers to resume.
  label(pause_, paused_ ? texts.resume : texts.pause);
  label(prefs_, texts.prefs);
  label(quit_, texts.quit);
}

}  // namespace tw
