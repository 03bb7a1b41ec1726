// A window with its web view: the bridge, the navigation guard and the window's own events.
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/shell/bridge_script.hpp"
#include "app/shell/page_rules.hpp"
#include "app/shell/shell.hpp"
#include "core/log/log.hpp"

namespace tw {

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

}  // namespace

std::shared_ptr<ShellWindow> Shell::make_window(const WindowConfig& config) {
  auto w = std::make_shared<ShellWindow>();
  w->label = config.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // `world` null: the page's own.
  const auto add_script = [&](const std::string& source, const char* world) {
    WebKitUserScript* script =
        world
            ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  // The bridge and its handler live in a world of their own, out of the page's reach.
  add_script(bridge_script(options_.invoke_key), kBridgeWorld);
  add_script(bridge_face_script(), nullptr);
  if (context_.configuration.with_global_api)
    for (const auto& source : context_.global_api_scripts)
      add_script(source, nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tidewell",
                                                                         kBridgeWorld);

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

  dress_window(*w, config);
  if (config.label == "main") restore_place(*w, config);
  webkit_web_view_load_uri(w->view, app_page_uri(config.url).c_str());
  gtk_widget_show(GTK_WIDGET(w->view));
  if (config.visible) gtk_widget_show(top);
  if (config.maximized) gtk_window_maximize(w->window);
  return w;
}

}  // namespace tw
