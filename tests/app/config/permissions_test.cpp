/*
 * Checks how a command from a page is judged: first whether the page may call it, then whether it
 * goes to the app or to a plugin. Plugin commands need a grant for the calling window, and a
 * granted one that is not served is reported as not found instead of not allowed. The tests walk
 * the grant and served lists themselves, so a change to either shows up in the counts. The last
 * test covers the separate check on addresses to open.
 */
#include "app/config/permissions.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/error.hpp"

namespace tw {
namespace {

// Turns the outcome of route_command() into text that can be compared: the full error message, or
// an empty string when the command was routed.
std::string refusal(const AccessControlTable& table, std::string_view command,
                    CommandCaller caller) {
  try {
    route_command(table, command, caller);
  } catch (const Error& e) {
    return e.full();
  }
  return "";
}

TEST(Permissions, GrantsTheDefaultSetsPerPlugin) {
  std::map<std::string, int> per_plugin;
  for (const auto name : kGrantedPluginCommands) {
    // ASSERT, because plugin_name() below is called on the assumption that this is a plugin
    // command.
    ASSERT_TRUE(is_plugin_command(name)) << name;
    per_plugin[std::string(plugin_name(name))]++;
  }
  const std::map<std::string, int> expected{
      {"app", 8},     {"dialog", 3},  {"event", 4},   {"image", 5},     {"menu", 22},
      {"opener", 2},  {"path", 8},    {"process", 2}, {"resources", 1}, {"tray", 12},
      {"updater", 4}, {"webview", 4}, {"window", 33},
  };
  EXPECT_EQ(per_plugin, expected);
  // The per-plugin numbers above add up to the same 108, so a command moved from one plugin to
  // another fails there although this total still holds.
  EXPECT_EQ(kGrantedPluginCommands.size(), 108u);
}

TEST(Permissions, BothWindowsGetTheSameGrantsAndOthersNone) {
  const AccessControlTable table;
  for (const auto name : kGrantedPluginCommands) {
    EXPECT_TRUE(is_granted(table, name, "main")) << name;
    EXPECT_TRUE(is_granted(table, name, "tray-menu")) << name;
    // Near misses of the two labels: other case, a trailing space, a shorter and a longer name.
    // Labels must match in full.
    for (const char* other : {"", "Main", "main ", "tray", "tray-menu2", "settings"})
      EXPECT_FALSE(is_granted(table, name, other)) << name << " for " << other;
  }
}

TEST(Permissions, RefusesWhatIsNotGrantedNamingTheWholeCommand) {
  const AccessControlTable table;
  for (const char* window : {"main", "tray-menu"}) {
    // Besides real names without a grant, the list has malformed ones: no command part, nothing
    // after the prefix, a trailing space and a capital letter. All get the same answer, with the
    // name repeated as it came.
    for (const char* command :
         {"plugin:window|set_size", "plugin:window|maximize", "plugin:window|show",
          "plugin:window|set_focus", "plugin:window|unmaximize", "plugin:window|create",
          "plugin:window|destroy", "plugin:opener|open_path", "plugin:webview|create_webview",
          "plugin:app|app_hide", "plugin:shell|execute", "plugin:window",
          "plugin:", "plugin:window|close ", "plugin:Window|close"}) {
      EXPECT_EQ(refusal(table, command, {window}),
                "Command " + std::string(command) + " not allowed by ACL")
          << command;
    }
  }
  EXPECT_EQ(refusal(table, "plugin:window|close", {"settings"}),
            "Command plugin:window|close not allowed by ACL");
}

TEST(Permissions, RoutesAppCommandsWithoutGrantAndServedPluginCommands) {
  const AccessControlTable table;
  // "any" is a window without plugin grants, which shows that app commands do not depend on the
  // label.
  for (const char* window : {"main", "tray-menu", "any"}) {
    EXPECT_EQ(route_command(table, "get_status", {window}), CommandRoute::App);
    EXPECT_EQ(route_command(table, "tray_menu_action", {window}), CommandRoute::App);
    // An unknown name is the dispatcher's to refuse.
    EXPECT_EQ(route_command(table, "Get_status", {window}), CommandRoute::App);
  }
  for (const char* window : {"main", "tray-menu"}) {
    for (const char* command :
         {"plugin:window|toggle_maximize", "plugin:window|is_maximized", "plugin:dialog|open",
          "plugin:dialog|message", "plugin:opener|open_url", "plugin:app|version",
          "plugin:updater|check", "plugin:process|restart", "plugin:event|listen",
          "plugin:window|hide"})
      EXPECT_EQ(route_command(table, command, {window}), CommandRoute::Plugin) << command;
  }
}

TEST(Permissions, GrantedCommandsNoPageUsesAreNotFound) {
  const AccessControlTable table;
  int not_found = 0;
  for (const auto name : kGrantedPluginCommands) {
    const std::string text = refusal(table, name, {"main"});
    // An empty text means the command was routed, so it is a served one and does not count here.
    if (text.empty()) continue;
    EXPECT_EQ(text, command_not_found(name));
    ++not_found;
  }
  // The subtraction holds only while every served command is also granted and neither list repeats
  // a name.
  EXPECT_EQ(not_found, 108 - static_cast<int>(kServedPluginCommands.size()));
  EXPECT_EQ(command_not_found("plugin:menu|new"), "Command plugin:menu|new not found");
}

TEST(Permissions, PagesFromElsewhereMayCallNothing) {
  const AccessControlTable table;
  // The second member of the caller is false here. Even get_status, which needs no grant
  // otherwise, is then refused, and with the same words as a missing grant.
  for (const char* command : {"get_status", "plugin:window|close", "plugin:window|set_size"})
    EXPECT_EQ(refusal(table, command, {"main", false}),
              "Command " + std::string(command) + " not allowed by ACL");
}

TEST(Permissions, OpenerScopeAllowsMailPhoneAndWebAddressesOnly) {
  const AccessControlTable table;
  for (const char* url : {"mailto:help@example.org", "mailto:", "tel:+49301234",
                          "http://example.org/", "https://example.org/terms?x=1", "https://"})
    EXPECT_NO_THROW(check_open_url(table, url)) << url;
  // Prefixes are compared exactly, so upper case, a leading space, a single slash or a missing
  // colon is enough to be refused.
  for (const char* url : {"", "file:///etc/passwd", "javascript:alert(1)", "ftp://example.org",
                          "https:/x", "HTTPS://example.org", " https://example.org",
                          "data:text/html,x", "mailto", "smb://host/share"}) {
    try {
      check_open_url(table, url);
      // Reached only when no error was thrown; without it a wrongly allowed address would pass
      // unnoticed.
      ADD_FAILURE() << "allowed: " << url;
    } catch (const Error& e) {
      EXPECT_EQ(e.full(), "Not allowed to open url " + std::string(url));
    }
  }
}

}  // namespace
}  // namespace tw
