#pragma once

#include <functional>
#include <string>
#include <string_view>

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace tw {

// The tray menu as an exported dbusmenu, for tray hosts that only ever open such a menu (GNOME
// Shell's): the same three entries as the web menu, in the same language, sending the same
// actions. `paused_now` is
// asked at construction and whenever a host is about to show the menu, so a pause set elsewhere
// (the main window) shows there too.
class DbusMenu {
 public:
  static constexpr const char* kPath = "/MenuBar";

  DbusMenu(std::string lang, std::function<void(std::string_view action)> on_action,
           std::function<bool()> paused_now);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  void set_paused(bool paused);
  // The entries in `lang`, one of the page's languages (English for any other).
  void set_lang(std::string lang);

 private:
  DbusmenuMenuitem* add(const char* action);
  void label_entries();

  std::string lang_;
  bool paused_ = false;
  std::function<void(std::string_view)> on_action_;
  std::function<bool()> paused_now_;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  DbusmenuMenuitem* pause_ = nullptr;
  DbusmenuMenuitem* prefs_ = nullptr;
  DbusmenuMenuitem* quit_ = nullptr;
};

}  // namespace tw
