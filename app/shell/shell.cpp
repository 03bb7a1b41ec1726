/*
 * Builds the state the windows share, runs the GTK loop and takes it all down again. The
 * constructor prepares the asset scope, the dispatcher, the event sources, the updater and the web
 * context before a window is made. A page call then enters through handle_call, is routed by
 * permission and caller, and goes either to a plugin command or to the dispatcher, whose answer
 * hops back to the main thread. Events travel the other way, as scripts run in the pages that
 * listen. Callbacks hold a bare pointer to the shell, so the destructor silences them before it
 * destroys the widgets.
 */
#include "app/shell/shell.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/commands/commands.hpp"
#include "app/commands/engine_commands.hpp"
#include "app/commands/task_commands.hpp"
#include "app/config/asset_scope.hpp"
#include "app/config/permissions.hpp"
#include "app/session/autostart.hpp"
#include "app/session/desktop_settings.hpp"
#include "app/shell/main_thread.hpp"
#include "app/shell/page_rules.hpp"
#include "app/update/program_file.hpp"
#include "base/error.hpp"
#include "core/log/log.hpp"
#include "core/store/data_dir.hpp"

namespace tw {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  // Four bytes a pixel, with no padding between rows: a 16 by 16 icon must hold 16 * 16 * 4 = 1024
  // bytes. A wrong length gives null, and no default icon is set.
  if (icon.width == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return nullptr;
  // g_bytes_new copies the pixels and the pixbuf keeps its own reference to them, so neither the
  // icon nor this reference has to outlive the call.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

// The denied folders of the asset scope: the program's data directory, whatever its form.
std::vector<fs::path> denied_folders() {
  std::vector<fs::path> denied{data_dir()};
  std::error_code ec;
  const auto canonical = fs::weakly_canonical(denied.front(), ec);
  // When the data directory is reached through a symbolic link, both spellings are denied. If it
  // cannot be resolved, the plain one stands alone.
  if (!ec && canonical != denied.front()) denied.push_back(canonical);
  return denied;
}

// The program the autostart entry starts: the real path saved at start, else what the process
// runs now.
fs::path program_for_autostart(const fs::path& saved) {
  if (!saved.empty()) return saved;
  std::error_code ec;
  // A failed read gives an empty path here, not an exception.
  return fs::read_symlink("/proc/self/exe", ec);
}

}  // namespace

// The parameters are moved from first, so later initialisers read the members instead: options_ is
// declared before session_ and is ready when its program path is needed.
Shell::Shell(AppContext context, ShellOptions options)
    : context_(std::move(context)),
      options_(std::move(options)),
      scope_(denied_folders()),
      session_({desktop_settings_path(process_env), autostart_entry_path(process_env),
                program_for_autostart(options_.program)}) {
  // "$APPDATA/**" of the static scope: the application's own data folder.
  if (const auto app_data = app_data_folder(context_.configuration.identifier)) {
    // A folder that cannot be created does not stop the start; it is allowed in the scope all the
    // same.
    std::error_code ec;
    fs::create_directories(*app_data, ec);
    scope_.allow_directory(*app_data);
  }
  dispatcher_ = std::make_unique<Dispatcher>(page_commands(), CommandContext{*this, pools_});
  // The work as it happens goes to every page, gathered on the main thread.
  activity_events_ = ActivityEvents::start(ActivityEvents::Setup{
      .activity = activity_,
      .post = [](std::function<void()> job) { on_main_thread(std::move(job)); },
      .emit =
          [this](std::string_view event, const nlohmann::ordered_json& payload) {
            // Dumping and parsing turns the ordered JSON into the plain kind emit takes. Bytes
            // that are not UTF-8 become replacement characters, where the default handler would
            // throw.
            emit(event, json::parse(payload.dump(-1, ' ', false, json::error_handler_t::replace)));
          },
      .history_db = [] { return data_dir() / kHistoryFileName; },
  });
  init_look();
  // A page's look reaches the windows and the tray menu on the main thread, where its command
  // runs; the hop keeps that true for any caller.
  session_.on_look = [this](const PageLook& look) {
    on_main_thread([this, look] { apply_look(look); });
  };
  // Every engine started here reports its work to the pages, whoever started it.
  engine_state_.activity = activity_;
  // A pause from the tray, or a start in one window, shows in every page at once.
  engine_state_.on_change = [this](EngineChange change) {
    emit(kEngineStateEvent, json{{"running", change.running}, {"paused", change.paused}});
  };
  // Updates are optional: a missing endpoint or a failing setup lands in the catch below, which
  // leaves updater_ null and keeps the reason in updater_failure_. Later uses of updater_ must
  // allow for null, as the destructor does.
  try {
    UpdaterConfig updates;
    const auto& settings = context_.configuration.updater;
    if (settings.endpoints.empty()) throw Error("no update endpoint is configured");
    // The first endpoint is the one used; further entries are ignored.
    updates.endpoint = settings.endpoints.front();
    updates.pubkey = settings.pubkey;
    updates.ca_file = options_.update_ca_file;
    updates.current_version = context_.configuration.version;
    updates.program = options_.program.empty() ? own_program_path() : options_.program;
    updater_ = std::make_shared<Updater>(std::move(updates));
  } catch (const Error& e) {
    updater_failure_ = e.full();
    log_line("ERROR", "Updates are unavailable: " + updater_failure_);
  }

  const auto& identifier = context_.configuration.identifier;
  WebKitWebsiteDataManager* data = nullptr;
  if (const auto folder = webview_data_folder(identifier)) {
    // Mode 0700 keeps other users out of the pages' stored data. The cache goes beside that
    // folder, not inside it: `identifier`/webview and `identifier`/webview-cache.
    std::error_code ec;
    fs::create_directories(*folder, ec);
    ::chmod(folder->c_str(), 0700);
    const auto cache = folder->parent_path() / "webview-cache";
    data = webkit_website_data_manager_new("base-data-directory", folder->c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  } else {
    // Without a home there is nowhere to keep data, so the web view holds it in memory and it is
    // gone at exit.
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  // The web context holds its own reference to the manager by now.
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const auto languages = preferred_languages();
  // These pointers borrow from `languages`, which must stay unchanged until the call below
  // returns. The closing null marks the end of the list for WebKit.
  std::vector<const gchar*> names;
  for (const auto& l : languages)
    names.push_back(l.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_preferred_languages(web_context_, names.data());

  // Both schemes are in place before a window can be made. "app" counts as a secure origin, so its
  // pages are not treated as insecure content, and it may take part in cross-origin requests. The
  // handlers receive this shell as a bare pointer.
  auto* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_web_context_register_uri_scheme(web_context_, "app", &Shell::serve_app, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, "asset", &Shell::serve_asset_file, this,
                                         nullptr);

  if (GdkPixbuf* icon = icon_pixbuf(context_.default_window_icon)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
}

Shell::~Shell() {
  // A download in flight ends now rather than holding up the exit.
  if (updater_) updater_->stop();
  // Workers that outlive the engine report to nobody.
  if (activity_events_) activity_events_->stop();
  // A size still settling is kept now; the windows' going changes nothing of it.
  if (place_save_) {
    g_source_remove(place_save_);
    // Cleared first, so no id of a removed source is left while the place is kept.
    place_save_ = 0;
    keep_place();
  }
  // The idle callback would otherwise start an engine through a shell that is gone.
  if (watch_start_) g_source_remove(watch_start_);
  // Pages still held back stay unanswered; just the references to their requests are returned.
  for (WebKitURISchemeRequest* request : held_pages_)
    g_object_unref(request);
  session_.on_look = nullptr;
  // Handlers are cut off from every window before the first is destroyed, since destroying widgets
  // emits signals that would call into a half-dismantled shell.
  for (auto& w : windows_)
    if (w->window) g_signal_handlers_disconnect_by_data(w->window, this);
  for (auto& w : windows_)
    if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
  windows_.clear();
  if (web_context_) g_object_unref(web_context_);
  drop_look();
}

void Shell::create_configured_windows() {
  // A copy, so hiding a window for a background start leaves the stored configuration as it was.
  for (auto config : context_.configuration.windows) {
    if (!config.create) continue;
    // Started with the session, the program is only its tray icon until the user asks.
    if (options_.background) config.visible = false;
    windows_.push_back(make_window(config));
  }
}

void Shell::start_watching_if_asked() {
  // A second call while the first is still waiting for the loop adds nothing.
  if (!session_.start_watching() || watch_start_) return;
  watch_start_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto& self = *static_cast<Shell*>(data);
        // GLib drops this source on return, so the id is forgotten now; the destructor must not
        // remove a source that no longer exists.
        self.watch_start_ = 0;
        try {
          start_engine(self.engine_state_, self.config_path_, process_env);
          log_line("INFO", "Started watching as Tidewell started");
        } catch (const Error& e) {
          log_event("app::session", LogLevel::Warn,
                    "Failed to start watching as Tidewell started: " + e.full());
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

ShellWindow& Shell::open_window(const WindowConfig& config) {
  windows_.push_back(make_window(config));
  // The window lives in its own shared allocation, so this reference survives growth of the list,
  // though not destroy_window.
  return *windows_.back();
}

void Shell::destroy_window(std::string_view label) {
  const auto found = std::find_if(windows_.begin(), windows_.end(),
                                  [&](const auto& w) { return w->label == label; });
  if (found == windows_.end()) return;
  // This copy keeps the object alive past the erase. It leaves the list before its widget goes, so
  // a signal raised during the destruction finds no such window.
  const auto gone = *found;
  windows_.erase(found);
  gtk_widget_destroy(GTK_WIDGET(gone->window));
  g_object_unref(gone->window);
  // A page call still running may share this object; it then sees null instead of a destroyed
  // widget.
  gone->window = nullptr;
  gone->view = nullptr;
}

ShellWindow* Shell::window(std::string_view label) const {
  for (const auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

void Shell::focus_main_window(std::string_view activation_token) {
  ShellWindow* main = window("main");
  if (!main) {
    log_event("app::focus", LogLevel::Warn, "focus: window `main` not found");
    return;
  }
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main->window));
  // Remembered so that the brief raise below ends in the state the window had. Before the window
  // is realized there is no GdkWindow, and it counts as not above.
  const bool was_above = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0;
  gtk_widget_show(GTK_WIDGET(main->window));
  gtk_window_deiconify(main->window);
  // The token must be set before the window is presented to count for that request. The string
  // copy supplies the ending NUL a view may lack.
  if (!activation_token.empty())
    gtk_window_set_startup_id(main->window, std::string(activation_token).c_str());
  // Briefly above the others, so a window manager that holds back focus still shows it.
  gtk_window_set_keep_above(main->window, TRUE);
  gtk_window_present_with_time(main->window, GDK_CURRENT_TIME);
  gtk_window_set_keep_above(main->window, was_above);
  gtk_widget_grab_focus(GTK_WIDGET(main->view));
}

void Shell::emit(std::string_view event, const json& payload) {
  for (const auto& w : windows_)
    emit_to(*w, event, payload);
}

void Shell::emit_to(ShellWindow& window, std::string_view event, const json& payload) {
  // Listeners are keyed by id, so one name can occur several times. The page still gets a single
  // script call for the event.
  bool listening = false;
  for (const auto& [id, name] : window.listeners)
    listening = listening || name == event;
  if (!listening) return;
  // JSON text is also a JavaScript expression, so the message goes into the script as it is, with
  // its quotes already escaped.
  const auto message = json{{"event", event}, {"payload", payload}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
  // The guard makes this a no-op on a page that has not defined the hook.
  const auto script = "window.__twEvent && window.__twEvent(" + message + ");";
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void Shell::emit_resized(ShellWindow& window) {
  int width = 0, height = 0;
  gtk_window_get_size(window.window, &width, &height);
  // GTK gives logical sizes while the page is told device pixels: 800 by 600 at scale 2 is sent as
  // 1600 by 1200.
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window.window));
  emit_to(window, "window-resized", json{{"width", width * scale}, {"height", height * scale}});
}

// Finds the owning pointer behind a plain reference, for work that must keep the window alive.
// Null once the window has left the list.
std::shared_ptr<ShellWindow> Shell::shared_window(const ShellWindow& window) const {
  for (const auto& w : windows_)
    if (w.get() == &window) return w;
  return nullptr;
}

int Shell::run() {
  gtk_main();
  return exit_code_;
}

void Shell::exit(int code) {
  // Stored before the loop is told to quit, because run() returns it as soon as gtk_main() ends.
  exit_code_ = code;
  gtk_main_quit();
}

void Shell::handle_call(ShellWindow& window, std::string cmd, json args, Reply reply) {
  // The address is read anew at each call, so a view that has moved to a foreign page loses the
  // standing of an app page. A null address counts as foreign too.
  const char* uri = webkit_web_view_get_uri(window.view);
  CommandRoute route;
  try {
    route = route_command(context_.permissions, cmd,
                          CommandCaller{window.label, uri != nullptr && is_app_page(uri)});
  } catch (const Error& e) {
    reply(false, e.full());
    return;
  }
  if (route == CommandRoute::Plugin) {
    try {
      // The reply is passed by copy, so the catch can still reject the call when the command
      // throws.
      plugin_command(window, cmd, args, reply);
    } catch (const std::exception& e) {
      reply(false, std::string(e.what()));
    }
    return;
  }
  // The call shares ownership of its window, so destroy_window cannot free the object under a
  // command on a pool thread.
  PageCall call{cmd, std::move(args),
                windows_.empty() ? nullptr : [&]() -> std::shared_ptr<PageWindow> {
                  for (const auto& w : windows_)
                    if (w.get() == &window) return w;
                  return nullptr;
                }(),
                [reply](Answer answer) {
                  // Asynchronous commands answer from a pool thread; pages are only touched
                  // on the main thread.
                  on_main_thread([reply, answer = std::move(answer)] {
                    // With exceptions off, text that is not JSON gives a discarded value instead
                    // of throwing on the main thread.
                    reply(answer.ok, json::parse(answer.text(), nullptr, false));
                  });
                }};
  // False means no command has that name. The call took a copy of the reply, so this one still
  // works after the move.
  if (!dispatcher_->dispatch(std::move(call))) reply(false, command_not_found(cmd));
}

}  // namespace tw
