// The plugin commands the pages call: the window, events, the opener, dialogs and updates.
#include <cstdint>
#include <string>
#include <utility>

#include "app/commands/system_commands.hpp"
#include "app/config/permissions.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/tray/tray_menu_window.hpp"
#include "app/tray/tray_commands.hpp"
#include "app/update/program_file.hpp"
#include "base/error.hpp"

namespace tw {

using nlohmann::json;

void Shell::start_dragging(ShellWindow& window) {
  if (!window.last_press || window.last_press->button != GDK_BUTTON_PRIMARY) return;
  // The page's message arrives after the press; a button already let go starts nothing, or
  // the window would follow the pointer until the next click.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.window));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkModifierType mask{};
  if (gdk && seat)
    gdk_window_get_device_position(gdk, gdk_seat_get_pointer(seat), nullptr, nullptr, &mask);
  if ((mask & GDK_BUTTON1_MASK) == 0) return;
  const auto& press = *window.last_press;
  gtk_window_begin_move_drag(window.window, static_cast<gint>(press.button), press.x_root,
                             press.y_root, press.time);
}

// A mail link goes to the desktop's mail program. Without one, xdg-open would fail where the page
// cannot see it; the page is told instead, and shows the address.
void Shell::open_mail_link(const std::string& url) {
  GAppInfo* mail = g_app_info_get_default_for_uri_scheme("mailto");
  if (!mail) throw Error("No mail program is set up to open mailto: links");
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
  GList* uris = g_list_append(nullptr, const_cast<char*>(url.c_str()));
  GError* error = nullptr;
  const bool launched = g_app_info_launch_uris(mail, uris, G_APP_LAUNCH_CONTEXT(launch), &error);
  g_list_free(uris);
  g_object_unref(launch);
  g_object_unref(mail);
  if (!launched) {
    Error failure(error ? error->message : "unknown error");
    if (error) g_error_free(error);
    throw failure.context("Failed to open the mail program");
  }
}

void Shell::plugin_command(ShellWindow& window, const std::string& cmd, const json& args,
                           Reply reply) {
  const auto text_arg = [&](const char* key) -> std::string {
    const auto found = args.is_object() ? args.find(key) : args.end();
    if (found == args.end() || !found->is_string())
      throw Error("invalid args `" + std::string(key) + "` for command `" + cmd +
                  "`: expected a string");
    return found->get<std::string>();
  };
  // How the program was installed: "deb" for a package's, whose updates come with the system's
  // package manager; nothing for a program that may update itself.
  if (cmd == "plugin:app|bundle_type")
    return reply(true, !options_.program.empty() && installed_program(options_.program)
                           ? json("deb")
                           : json());
  if (cmd == "plugin:app|name") return reply(true, context_.identity.name);
  if (cmd == "plugin:app|version") return reply(true, context_.configuration.version);
  if (cmd == "plugin:window|close" || cmd == "plugin:window|hide") {
    if (cmd == "plugin:window|hide" && tray_ != nullptr && window.label == TrayMenuWindow::kLabel &&
        stale_menu_hide(args, tray_->showings()))
      return reply(true, nullptr);
    gtk_widget_hide(GTK_WIDGET(window.window));
    return reply(true, nullptr);
  }
  if (cmd == "plugin:window|minimize") {
    gtk_window_iconify(window.window);
    return reply(true, nullptr);
  }
  if (cmd == "plugin:window|toggle_maximize" || cmd == "plugin:window|internal_toggle_maximize") {
    if (gtk_window_is_maximized(window.window))
      gtk_window_unmaximize(window.window);
    else
      gtk_window_maximize(window.window);
    return reply(true, nullptr);
  }
  if (cmd == "plugin:window|is_maximized")
    return reply(true, static_cast<bool>(gtk_window_is_maximized(window.window)));
  if (cmd == "plugin:window|start_dragging") {
    start_dragging(window);
    return reply(true, nullptr);
  }
  if (cmd == "plugin:event|listen") {
    const auto id = next_listener_id_++;
    window.listeners[id] = text_arg("event");
    return reply(true, id);
  }
  if (cmd == "plugin:event|unlisten") {
    const auto id = args.is_object() ? args.find("eventId") : args.end();
    if (id != args.end() && id->is_number_unsigned())
      window.listeners.erase(id->get<std::uint64_t>());
    return reply(true, nullptr);
  }
  if (cmd == "plugin:opener|open_url") {
    const auto url = text_arg("url");
    check_open_url(context_.permissions, url);
    if (url.starts_with("mailto:")) {
      open_mail_link(url);
      return reply(true, nullptr);
    }
    spawn_detached("xdg-open", {url});
    return reply(true, nullptr);
  }
  if (cmd == "plugin:dialog|open") {
    const auto options =
        args.is_object() && args.contains("options") ? args["options"] : json::object();
    return open_file_dialog(window, options, std::move(reply));
  }
  if (cmd == "plugin:dialog|message") return message_dialog(window, args, std::move(reply));
  if (cmd == "plugin:process|restart") return restart();  // answered by the new program
  if (cmd == "plugin:updater|check") return update_check(std::move(reply));
  if (cmd == "plugin:updater|download_and_install")
    return update_download(window, args, std::move(reply));
  // Granted and served, but the plugin behind it is not part of this build.
  reply(false, "plugin " + std::string(plugin_name(cmd)) + " not found");
}

}  // namespace tw
