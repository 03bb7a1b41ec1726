#include "app/shell/shell.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "app/assets/serve_asset.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/engine_commands.hpp"
#include "app/commands/system_commands.hpp"
#include "app/commands/task_commands.hpp"
#include "app/config/asset_scope.hpp"
#include "app/config/permissions.hpp"
#include "app/shell/bridge_script.hpp"
#include "app/shell/page_rules.hpp"
#include "app/update/program_file.hpp"
#include "base/error.hpp"
#include "core/log/log.hpp"
#include "core/log/panic_guard.hpp"
#include "core/store/data_dir.hpp"

namespace tw {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// GLib's callbacks carry C pointers; these keep the C++ side of a pending reply alive.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(bool ok, const json& value) {
    if (ok) {
      const auto text = value.dump(-1, ' ', false, json::error_handler_t::replace);
      JSCValue* result = jsc_value_new_from_json(js, text.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
    } else {
      const auto text = value.is_string()
                            ? value.get<std::string>()
                            : value.dump(-1, ' ', false, json::error_handler_t::replace);
      webkit_script_message_reply_return_error_message(reply, text.c_str());
    }
  }
};

// A page's script context in this process lives until the program ends. Releasing the last
// one tears down its JavaScriptCore VM, which a sanitized build misreads as a type fault in
// the standard library (JavaScriptCore's objects carry no type information it can check).
void keep_script_context(JSCContext* js) {
  static std::set<JSCContext*> kept;
  if (kept.insert(js).second) g_object_ref(js);
}

// Runs `job` on the main thread, whatever thread calls this.
void on_main_thread(std::function<void()> job) {
  auto* boxed = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        run_guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string mime_for(const fs::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext)
    c = static_cast<char>(g_ascii_tolower(c));
  static const std::map<std::string, std::string> types = {
      {".png", "image/png"},   {".jpg", "image/jpeg"},    {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},   {".webp", "image/webp"},   {".avif", "image/avif"},
      {".bmp", "image/bmp"},   {".ico", "image/x-icon"},  {".tif", "image/tiff"},
      {".tiff", "image/tiff"}, {".svg", "image/svg+xml"}, {".mp4", "video/mp4"},
      {".webm", "video/webm"}};
  const auto found = types.find(ext);
  return found == types.end() ? "application/octet-stream" : found->second;
}

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  if (icon.width == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The denied folders of the asset scope: the program's data directory, whatever its form.
std::vector<fs::path> denied_folders() {
  std::vector<fs::path> denied{data_dir()};
  std::error_code ec;
  const auto canonical = fs::weakly_canonical(denied.front(), ec);
  if (!ec && canonical != denied.front()) denied.push_back(canonical);
  return denied;
}

}  // namespace

Shell::Shell(AppContext context, ShellOptions options)
    : context_(std::move(context)), options_(std::move(options)), scope_(denied_folders()) {
  // "$APPDATA/**" of the static scope: the application's own data folder.
  if (const auto app_data = app_data_folder(context_.configuration.identifier)) {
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
            emit(event, json::parse(payload.dump(-1, ' ', false, json::error_handler_t::replace)));
          },
      .history_db = [] { return data_dir() / kHistoryFileName; },
  });
  // A pause from the tray, or a start in one window, shows in every page at once.
  engine_state_.on_change = [this](EngineChange change) {
    emit(kEngineStateEvent, json{{"running", change.running}, {"paused", change.paused}});
  };
  try {
    UpdaterConfig updates;
    const auto& settings = context_.configuration.updater;
    if (settings.endpoints.empty()) throw Error("no update endpoint is configured");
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
    std::error_code ec;
    fs::create_directories(*folder, ec);
    ::chmod(folder->c_str(), 0700);
    const auto cache = folder->parent_path() / "webview-cache";
    data = webkit_website_data_manager_new("base-data-directory", folder->c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const auto languages = preferred_languages();
  std::vector<const gchar*> names;
  for (const auto& l : languages)
    names.push_back(l.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_preferred_languages(web_context_, names.data());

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
  for (auto& w : windows_)
    if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
  windows_.clear();
  if (web_context_) g_object_unref(web_context_);
}

void Shell::serve_app(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto& self = *static_cast<Shell*>(self_ptr);
  std::string target = webkit_uri_scheme_request_get_uri(request);
  // Everything after the origin: path and query, as the asset server expects a target.
  if (target.starts_with(kAppOrigin))
    target.erase(0, kAppOrigin.size());
  else if (const auto slash = target.find('/', 6); slash != std::string::npos)
    target.erase(0, slash);
  try {
    auto response = serve_asset(
        self.context_.assets, self.context_.configuration.security.content_security_policy, target,
        random_nonce,
        [](std::string_view line) { log_event("app::assets", LogLevel::Debug, line); });
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(answer, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(answer, response.mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (response.content_security_policy)
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  response.content_security_policy->c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  } catch (const std::exception& e) {
    log_line("ERROR", std::string("Failed to serve ") + target + ": " + e.what());
    finish_error(request, G_IO_ERROR_NOT_FOUND, "not found");
  }
}

void Shell::serve_asset_file(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto& self = *static_cast<Shell*>(self_ptr);
  // WebKit hands over the path still percent-encoded.
  const auto file = asset_request_file(webkit_uri_scheme_request_get_path(request));
  std::optional<UniqueFd> fd;
  if (file) fd = open_task_asset(self, data_dir(), *file);
  if (!fd) {
    log_event("app::asset", LogLevel::Warn,
              std::string("asset refused: ") + webkit_uri_scheme_request_get_uri(request));
    finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "asset outside the allowed folders");
    return;
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) {
    finish_error(request, G_IO_ERROR_FAILED, "unreadable");
    return;
  }
  const int stream_fd = ::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0);
  if (stream_fd < 0) {
    finish_error(request, G_IO_ERROR_FAILED, "unreadable");
    return;
  }
  GInputStream* stream = g_unix_input_stream_new(stream_fd, TRUE);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, st.st_size);
  webkit_uri_scheme_response_set_status(answer, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(answer, mime_for(*file).c_str());
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
}

std::shared_ptr<ShellWindow> Shell::make_window(const WindowConfig& config) {
  auto w = std::make_shared<ShellWindow>();
  w->label = config.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const auto add_script = [&](const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add_script(bridge_script(options_.invoke_key));
  if (context_.configuration.with_global_api)
    for (const auto& source : context_.global_api_scripts)
      add_script(source);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tidewell",
                                                                         nullptr);

  struct Link {
    Shell* shell;
    std::weak_ptr<ShellWindow> window;
  };
  auto* link = new Link{this, w};
  g_signal_connect_data(
      content, "script-message-with-reply-received::tidewell",
      G_CALLBACK((+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                      gpointer data) -> gboolean {
        auto* link = static_cast<Link*>(data);
        JSCContext* js = jsc_value_get_context(value);
        keep_script_context(js);
        auto pending = std::make_shared<PendingReply>(reply, js);
        const auto window = link->window.lock();
        char* text = jsc_value_to_json(value, 0);
        auto message = accept_bridge_message(text ? text : "", link->shell->options_.invoke_key);
        g_free(text);
        if (!window || !message) {
          pending->send(false, "Command refused: the call does not carry the invoke key");
          return TRUE;
        }
        link->shell->handle_call(*window, std::move(message->cmd), std::move(message->args),
                                 [pending](bool ok, const json& v) { pending->send(ok, v); });
        return TRUE;
      })),
      link, [](gpointer data, GClosure*) { delete static_cast<Link*>(data); }, GConnectFlags{});

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                         "user-content-manager", content, nullptr));
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, options_.developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);

  // The policy does not cover navigation: a dropped file, a link or a script would otherwise
  // replace the page with anything at all. Only the program's own pages may be shown, and no
  // page opens another window.
  g_signal_connect(w->view, "decide-policy",
                   G_CALLBACK((+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri =
                         webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (uri && is_app_page(uri)) return FALSE;
                     log_event("app::navigation", LogLevel::Warn,
                               std::string("navigation refused: ") + (uri ? uri : ""));
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   })),
                   nullptr);

  // The press a move drag starts from, recorded before the page sees it.
  g_signal_connect(w->view, "button-press-event",
                   G_CALLBACK((+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto* window = static_cast<ShellWindow*>(data);
                     window->last_press =
                         ShellWindow::Press{event->button, static_cast<gint>(event->x_root),
                                            static_cast<gint>(event->y_root), event->time};
                     return FALSE;
                   })),
                   w.get());

  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = GTK_WINDOW(top);
  g_object_ref_sink(top);
  gtk_window_set_title(w->window, config.title.c_str());
  gtk_window_set_default_size(w->window, static_cast<int>(config.width),
                              static_cast<int>(config.height));
  gtk_window_set_resizable(w->window, config.resizable);
  // The minimum is the page's: as the web view's own size request it excludes the client-side
  // border, which geometry hints on the window would count.
  if (config.min_width || config.min_height)
    gtk_widget_set_size_request(GTK_WIDGET(w->view),
                                static_cast<int>(config.min_width.value_or(-1)),
                                static_cast<int>(config.min_height.value_or(-1)));
  if (!config.decorations && !config.shadow) {
    // Nothing around the page at all: no frame, no shadow (a pop-up).
    gtk_window_set_decorated(w->window, FALSE);
  } else if (!config.decorations) {
    // No system title bar: the page draws its own. A client-side frame with an empty title
    // bar keeps the edges resizable and the drop shadow where a compositor draws one.
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(bar, TRUE);
    gtk_window_set_titlebar(w->window, bar);
  }
  gtk_window_set_skip_taskbar_hint(w->window, config.skip_taskbar);
  gtk_window_set_keep_above(w->window, config.always_on_top);
  gtk_window_set_accept_focus(w->window, config.focusable);
  if (config.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  gtk_window_set_role(w->window, config.label.c_str());
  gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(w->view));

  // Closing only hides: the window lives as long as the program.
  g_signal_connect(top, "delete-event", G_CALLBACK((+[](GtkWidget* widget, GdkEvent*, gpointer) {
                     gtk_widget_hide(widget);
                     return TRUE;
                   })),
                   nullptr);

  // The page's title bar asks whether the window is maximized again on every resized event.
  // Window managers set the maximized state apart from the new size, and either can come
  // first, so both send the event.
  g_signal_connect(
      top, "configure-event",
      G_CALLBACK((+[](GtkWidget*, GdkEventConfigure* event, gpointer data) -> gboolean {
        auto* window = static_cast<ShellWindow*>(data);
        if (event->width == window->configured_width && event->height == window->configured_height)
          return FALSE;
        window->configured_width = event->width;
        window->configured_height = event->height;
        emit_resized(*window);
        return FALSE;
      })),
      w.get());
  g_signal_connect(
      top, "window-state-event",
      G_CALLBACK((+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
        if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))
          emit_resized(*static_cast<ShellWindow*>(data));
        return FALSE;
      })),
      w.get());

  webkit_web_view_load_uri(w->view, app_page_uri(config.url).c_str());
  gtk_widget_show(GTK_WIDGET(w->view));
  if (config.visible) gtk_widget_show(top);
  if (config.maximized) gtk_window_maximize(w->window);
  return w;
}

void Shell::create_configured_windows() {
  for (const auto& config : context_.configuration.windows)
    if (config.create) windows_.push_back(make_window(config));
}

ShellWindow& Shell::open_window(const WindowConfig& config) {
  windows_.push_back(make_window(config));
  return *windows_.back();
}

void Shell::destroy_window(std::string_view label) {
  const auto found = std::find_if(windows_.begin(), windows_.end(),
                                  [&](const auto& w) { return w->label == label; });
  if (found == windows_.end()) return;
  const auto gone = *found;
  windows_.erase(found);
  gtk_widget_destroy(GTK_WIDGET(gone->window));
  g_object_unref(gone->window);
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
  const bool was_above = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0;
  gtk_widget_show(GTK_WIDGET(main->window));
  gtk_window_deiconify(main->window);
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
  bool listening = false;
  for (const auto& [id, name] : window.listeners)
    listening = listening || name == event;
  if (!listening) return;
  const auto message = json{{"event", event}, {"payload", payload}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
  const auto script = "window.__twEvent && window.__twEvent(" + message + ");";
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void Shell::emit_resized(ShellWindow& window) {
  int width = 0, height = 0;
  gtk_window_get_size(window.window, &width, &height);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window.window));
  emit_to(window, "window-resized", json{{"width", width * scale}, {"height", height * scale}});
}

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
  exit_code_ = code;
  gtk_main_quit();
}

void Shell::handle_call(ShellWindow& window, std::string cmd, json args, Reply reply) {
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
      plugin_command(window, cmd, args, reply);
    } catch (const std::exception& e) {
      reply(false, std::string(e.what()));
    }
    return;
  }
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
                    reply(answer.ok, json::parse(answer.text(), nullptr, false));
                  });
                }};
  if (!dispatcher_->dispatch(std::move(call))) reply(false, command_not_found(cmd));
}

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

void Shell::plugin_command(ShellWindow& window, const std::string& cmd, const json& args,
                           Reply reply) {
  const auto text_arg = [&](const char* key) -> std::string {
    const auto found = args.is_object() ? args.find(key) : args.end();
    if (found == args.end() || !found->is_string())
      throw Error("invalid args `" + std::string(key) + "` for command `" + cmd +
                  "`: expected a string");
    return found->get<std::string>();
  };
  if (cmd == "plugin:app|name") return reply(true, context_.identity.name);
  if (cmd == "plugin:app|version") return reply(true, context_.configuration.version);
  if (cmd == "plugin:window|close" || cmd == "plugin:window|hide") {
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

void Shell::open_file_dialog(ShellWindow& window, const json& options, Reply reply) {
  const auto flag = [&](const char* key) {
    return options.is_object() && options.contains(key) && options[key].is_boolean() &&
           options[key].get<bool>();
  };
  const bool multiple = flag("multiple");
  if (next_dialog_answer_) {
    auto answer = std::move(*next_dialog_answer_);
    next_dialog_answer_.reset();
    return reply(true, answer);
  }
  const bool directory = flag("directory");
  std::string title =
      options.is_object() && options.contains("title") && options["title"].is_string()
          ? options["title"].get<std::string>()
          : std::string();
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), window.window,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  std::optional<std::string_view> given;
  if (options.is_object() && options.contains("defaultPath") && options["defaultPath"].is_string())
    given = options["defaultPath"].get_ref<const std::string&>();
  if (const auto folder = dialog_start_folder(given))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder->c_str());
  struct Pending {
    Reply reply;
    bool multiple;
  };
  auto* pending = new Pending{std::move(reply), multiple};
  g_signal_connect(chooser, "response",
                   G_CALLBACK((+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                     json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       json paths = json::array();
                       for (GSList* f = files; f; f = f->next) {
                         paths.push_back(static_cast<char*>(f->data));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                       if (pending->multiple)
                         answer = paths;
                       else if (!paths.empty())
                         answer = paths.front();
                     }
                     pending->reply(true, answer);
                     g_object_unref(dialog);
                   })),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void Shell::message_dialog(ShellWindow& window, const json& args, Reply reply) {
  const auto text = [&](const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_string()
               ? args[key].get<std::string>()
               : std::string();
  };
  const auto kind = text("kind");
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(window.window, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK,
                                             "%s", text("message").c_str());
  const auto title = text("title");
  gtk_window_set_title(GTK_WINDOW(dialog),
                       title.empty() ? context_.identity.name.c_str() : title.c_str());
  auto* pending = new Reply(std::move(reply));
  g_signal_connect(dialog, "response", G_CALLBACK((+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
                     (*reply)(true, response == GTK_RESPONSE_OK);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   })),
                   pending);
  gtk_widget_show(dialog);
}

void Shell::restart() {
  // The orderly way out, as for quitting: main stops the engine and releases the instance
  // claim before it runs the program again.
  log_line("INFO", "Restarting");
  restart_requested_ = true;
  exit(0);
}

void Shell::update_check(Reply reply) {
  if (!updater_) return reply(false, "updater: " + updater_failure_);
  pools_.workers.post([updater = updater_, reply = std::move(reply)] {
    bool ok = true;
    json answer = nullptr;
    try {
      if (const auto offer = updater->check()) {
        answer = {{"rid", offer->rid}, {"version", offer->manifest.version_text}};
        if (offer->manifest.date) answer["date"] = *offer->manifest.date;
        if (offer->manifest.notes) answer["body"] = *offer->manifest.notes;
      }
    } catch (const Error& e) {
      ok = false;
      answer = e.full();
      log_line("WARN", e.full());
    }
    on_main_thread([reply, ok, answer = std::move(answer)] { reply(ok, answer); });
  });
}

void Shell::update_download(ShellWindow& window, const json& args, Reply reply) {
  if (!updater_) return reply(false, "updater: " + updater_failure_);
  const auto rid = args.is_object() ? args.find("rid") : args.end();
  if (rid == args.end() || !rid->is_number_unsigned())
    return reply(false,
                 "invalid args `rid` for command `plugin:updater|download_and_install`: expected "
                 "an unsigned integer");
  auto offer = updater_->offer(rid->get<std::uint64_t>());
  if (!offer)
    return reply(false, "updater: no update with handle " +
                            std::to_string(rid->get<std::uint64_t>()) + " (check first)");
  // Events go to the calling window, in order, on the main thread.
  const auto send = [target = std::weak_ptr<ShellWindow>(shared_window(window))](json payload) {
    on_main_thread([target, payload = std::move(payload)] {
      if (const auto w = target.lock()) emit_to(*w, "updater://download", payload);
    });
  };
  pools_.workers.post(
      [updater = updater_, offer = std::move(*offer), send, reply = std::move(reply)] {
        bool ok = true;
        json answer = nullptr;
        try {
          DownloadEvents events;
          events.started = [&](std::optional<std::uint64_t> length) {
            json data = json::object();
            if (length) data["contentLength"] = *length;
            send({{"event", "Started"}, {"data", data}});
          };
          events.progress = [&](std::uint64_t chunk) {
            send({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
          };
          events.finished = [&] { send({{"event", "Finished"}, {"data", json::object()}}); };
          updater->download_and_install(offer, events);
        } catch (const Error& e) {
          ok = false;
          answer = e.full();
          log_line("ERROR", e.full());
        }
        on_main_thread([reply, ok, answer = std::move(answer)] { reply(ok, answer); });
      });
}

}  // namespace tw
