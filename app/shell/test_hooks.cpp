/*
 * Serves a local socket on which a peer drives the running program with one JSON request per
 * connection. The accept callback runs on the GLib main loop, reads one line, parses it and passes
 * it to the dispatcher, which acts on the shell and its windows directly. Most requests are
 * answered before the dispatcher returns; a script evaluation is answered later, from WebKit's
 * completion callback. The shared connection object keeps the socket open until then, and dropping
 * the last reference closes it.
 */
#include "app/shell/test_hooks.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "app/commands/engine_state.hpp"
#include "app/shell/tray/tray_menu_window.hpp"
#include "base/error.hpp"
#include "core/engine/run/engine_control.hpp"
#include "core/log/panic_guard.hpp"

namespace tw {

using nlohmann::json;

namespace {

struct Connection {
  UniqueFd fd;
  // Invalid UTF-8 in a value, such as a window label, is replaced, since dump would otherwise
  // throw. A send may take only part of the text, so the loop goes on with the rest; MSG_NOSIGNAL
  // turns a departed peer into an error return instead of a SIGPIPE that would end the process.
  void answer(const json& value) {
    auto text = value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::string_view rest = text;
    while (!rest.empty()) {
      const auto n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

json window_state(const ShellWindow& w) {
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(w.window, &x, &y);
  gtk_window_get_size(w.window, &width, &height);
  json state = {{"label", w.label},
                {"x", x},
                {"y", y},
                {"width", width},
                {"height", height},
                {"visible", static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w.window)))},
                {"maximized", static_cast<bool>(gtk_window_is_maximized(w.window))},
                {"focused", static_cast<bool>(gtk_window_has_toplevel_focus(w.window))}};
  // A window has no GdkWindow until it is realized, so "xid" is then absent; on a display other
  // than X11 it is 0.
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window)))
    state["xid"] =
        GDK_IS_X11_WINDOW(gdk) ? static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk)) : 0;
  return state;
}

// Takes the connection by value so that "eval" can move it into its callback. The operations up to
// "answer_dialog" need no window; those after the lookup act on the one the request names.
void handle(Shell& shell, std::shared_ptr<Connection> connection, const json& request) {
  const auto op = request.value("op", "");
  if (op == "windows") {
    json list = json::array();
    for (const auto& w : shell.windows())
      list.push_back(window_state(*w));
    return connection->answer({{"ok", true}, {"value", list}});
  }
  if (op == "tray_checks") {
    // Without a tray menu, or with one of another type, the cast gives null and the answer is 0.
    const auto* tray = dynamic_cast<const TrayMenuWindow*>(shell.tray_menu());
    return connection->answer({{"ok", true}, {"value", tray ? tray->pending_checks() : 0}});
  }
  if (op == "engine_ticks") {
    EngineState& engine = shell.engine_state();
    // Held from the test of `run` to the read through it, so code that takes the same mutex cannot
    // replace the run in between.
    const std::lock_guard lock(engine.mutex);
    if (!engine.run) return connection->answer({{"ok", false}, {"error", "no engine"}});
    return connection->answer({{"ok", true}, {"value", engine.run->control->ticks.load()}});
  }
  if (op == "release_pages")
    return connection->answer({{"ok", true}, {"value", shell.release_pages()}});
  if (op == "answer_dialog") {
    shell.answer_next_file_dialog(request.value("value", json()));
    return connection->answer({{"ok", true}});
  }
  // A request without "window" means the one labelled "main".
  ShellWindow* window = shell.window(request.value("window", "main"));
  if (!window) return connection->answer({{"ok", false}, {"error", "no such window"}});
  if (op == "close") {
    gtk_window_close(window->window);
    return connection->answer({{"ok", true}});
  }
  // A web process that dies, as a crash would leave it: the view stays, its page is gone.
  if (op == "kill_page") {
    webkit_web_view_terminate_web_process(window->view);
    return connection->answer({{"ok", true}});
  }
  // The window manager's choice to give a window no focus, made for it.
  if (op == "withhold_focus") {
    gtk_window_set_accept_focus(window->window, FALSE);
    return connection->answer({{"ok", true}});
  }
  if (op != "eval") return connection->answer({{"ok", false}, {"error", "unknown op"}});
  const auto body = request.value("js", "");
  // The C callback carries a single pointer, so a heap-allocated shared_ptr travels through it.
  // The callback's unique_ptr deletes it on every path, which also lets the socket close.
  auto* pending = new std::shared_ptr<Connection>(std::move(connection));
  // The text is a function body, not an expression: "return 1 + 1" answers 2, while "1 + 1" yields
  // undefined and so answers null.
  webkit_web_view_call_async_javascript_function(
      window->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Connection>> connection(
            static_cast<std::shared_ptr<Connection>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (!value) {
          (*connection)->answer({{"ok", false}, {"error", error ? error->message : "failed"}});
          if (error) g_error_free(error);
          return;
        }
        // As the bridge does: a script context released while the program runs tears down its
        // JavaScriptCore VM, which a sanitized build misreads as a type fault.
        static std::set<JSCContext*> kept;
        // insert reports true only the first time a context is seen, so each gets one extra
        // reference however many scripts it runs.
        if (JSCContext* js = jsc_value_get_context(value); kept.insert(js).second) g_object_ref(js);
        json answer = {{"ok", true}, {"value", nullptr}};
        // undefined has no JSON form, so the null set above stands for it, as it does when the
        // conversion gives no text.
        if (!jsc_value_is_undefined(value)) {
          char* text = jsc_value_to_json(value, 0);
          if (text) answer["value"] = json::parse(text, nullptr, false);
          g_free(text);
        }
        g_object_unref(value);
        (*connection)->answer(answer);
      },
      pending);
}

}  // namespace

TestHooks::TestHooks(Shell& shell, std::filesystem::path socket_path)
    : shell_(shell), path_(std::move(socket_path)) {
  listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto text = path_.string();
  // The terminating NUL must fit too: with Linux's 108-byte sun_path, 107 characters is the
  // longest path accepted.
  if (!listener_ || text.size() >= sizeof(address.sun_path))
    throw Error("Failed to create the test-hook socket");
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  ::unlink(text.c_str());
  // bind creates the socket file under the umask, so group and others have no access from its
  // first moment. The umask belongs to the whole process, hence the old one is put back at once.
  const mode_t old = ::umask(0077);
  const int bound = ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::umask(old);
  if (bound != 0 || ::listen(listener_.get(), 8) != 0)
    throw Error::from_errno(errno).context("Failed to listen on " + text);
  // The callback holds a bare `this`, so the object must stay at its address until the source is
  // removed.
  source_ = g_unix_fd_add(
      listener_.get(), G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto& self = *static_cast<TestHooks*>(data);
        auto connection = std::make_shared<Connection>();
        connection->fd = UniqueFd(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection->fd) return G_SOURCE_CONTINUE;
        // The reads below block the main loop. This limit applies to each recv, so a silent peer
        // ends the loop after two seconds, and whatever has arrived is parsed.
        timeval limit{2, 0};
        ::setsockopt(connection->fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        std::string line;
        char c = 0;
        while (::recv(connection->fd.get(), &c, 1, 0) == 1 && c != '\n')
          line += c;
        run_guarded([&] {
          // With exceptions off, malformed text gives a discarded value, which is no object and so
          // gets the same answer as an array or a number.
          const auto request = json::parse(line, nullptr, false);
          if (!request.is_object())
            return connection->answer({{"ok", false}, {"error", "not a request"}});
          handle(self.shell_, connection, request);
        });
        return G_SOURCE_CONTINUE;
      },
      this);
}

// The source goes first, while the listener it watches is still open; members are destroyed after
// this body. A script still running holds its own connection and does not use this object.
TestHooks::~TestHooks() {
  if (source_) g_source_remove(source_);
  ::unlink(path_.c_str());
}

}  // namespace tw
