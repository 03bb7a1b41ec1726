/*
 * Decides whether a page's call may go ahead and who answers it. route_command tests the page's
 * origin, then the "plugin:" prefix, then the grant for the calling window, then whether the shell
 * serves the command; the first test that settles the matter ends it. Command names are found by
 * binary search, window labels and addresses by glob patterns.
 */
#include "app/config/permissions.hpp"

#include <algorithm>

#include "app/config/glob.hpp"
#include "base/error.hpp"

namespace tw {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// `sorted` must be in byte order, otherwise present names may be missed. The assertions below
// cover the built-in arrays, not other spans put into an AccessControlTable.
bool contains(std::span<const std::string_view> sorted, std::string_view name) noexcept {
  return std::binary_search(sorted.begin(), sorted.end(), name);
}

bool any_glob(std::span<const std::string_view> patterns, std::string_view text) noexcept {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](std::string_view pattern) { return glob_match(pattern, text); });
}

static_assert(std::is_sorted(kGrantedPluginCommands.begin(), kGrantedPluginCommands.end()));
// Equal names are neighbours in a sorted array, so this rules out duplicates.
static_assert(std::adjacent_find(kGrantedPluginCommands.begin(), kGrantedPluginCommands.end()) ==
              kGrantedPluginCommands.end());
static_assert(std::is_sorted(kServedPluginCommands.begin(), kServedPluginCommands.end()));
// The grant is tested before the served list, so a served name without a grant could never be
// reached.
static_assert(std::all_of(kServedPluginCommands.begin(), kServedPluginCommands.end(),
                          [](std::string_view name) {
                            return std::binary_search(kGrantedPluginCommands.begin(),
                                                      kGrantedPluginCommands.end(), name);
                          }));

}  // namespace

bool is_plugin_command(std::string_view command) noexcept {
  return command.starts_with(kPluginPrefix);
}

std::string_view plugin_name(std::string_view command) noexcept {
  if (!is_plugin_command(command)) return {};
  command.remove_prefix(kPluginPrefix.size());
  // Without a '|', find gives npos and the whole rest is the name: "plugin:app" and
  // "plugin:app|name" both give "app".
  return command.substr(0, command.find('|'));
}

bool is_granted(const AccessControlTable& table, std::string_view command,
                std::string_view window_label) noexcept {
  return contains(table.granted_commands, command) && any_glob(table.window_patterns, window_label);
}

CommandRoute route_command(const AccessControlTable& table, std::string_view command,
                           const CommandCaller& caller) {
  const auto refused = [&] {
    return Error("Command " + std::string(command) + " not allowed by ACL");
  };
  // Comes first because application commands return before the grant test; this is their only
  // check here.
  if (!caller.app_origin) throw refused();
  if (!is_plugin_command(command)) return CommandRoute::App;
  if (!is_granted(table, command, caller.window_label)) throw refused();
  // "plugin:dialog|save", for one, is granted but not served and ends here.
  if (!contains(kServedPluginCommands, command)) throw Error(command_not_found(command));
  return CommandRoute::Plugin;
}

std::string command_not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

void check_open_url(const AccessControlTable& table, std::string_view url) {
  if (!any_glob(table.opener_url_scope, url))
    throw Error("Not allowed to open url " + std::string(url));
}

}  // namespace tw
