#include "app/notify/libnotify_sink.hpp"

#include <errno.h>
#include <fmt/format.h>
#include <libnotify/notify.h>

#include <mutex>
#include <optional>

#include "base/utf8.hpp"
#include "core/log/log.hpp"
#include "core/log/panic_guard.hpp"

namespace tw {

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct GFree {
  void operator()(gchar* text) const noexcept { g_free(text); }
};

// Servers that read markup in the body would take a file name such as "a<b>&c.png" for
// markup: shown wrongly, or not at all.
bool server_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* item = caps; item != nullptr; item = item->next) {
    if (g_strcmp0(static_cast<const char*>(item->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

// Whether the service answers at all. libnotify asks it quietly here, while the question for
// its capabilities prints a warning on standard error each time it finds no service.
bool service_answers() {
  return notify_get_server_info(nullptr, nullptr, nullptr, nullptr) != FALSE;
}

// Shows one notification and waits for the service's answer; an error text on failure. Once a
// failure has been reported, the service is first asked whether it is there at all, so a
// missing service says so on standard error once, not at every file.
std::optional<std::string> show_now(const std::string& title, const std::string& body,
                                    bool failed_before) {
  // D-Bus carries UTF-8 only; our texts are, but a stray byte must not lose the notification.
  const std::string summary = to_text_lossy(title);
  std::string text = to_text_lossy(body);
  // Without a service the text is never shown, so how a server would read it does not matter;
  // the call below still runs for the error it gives.
  if ((!failed_before || service_answers()) && server_reads_body_markup()) {
    const std::unique_ptr<gchar, GFree> escaped(
        g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
    text = escaped.get();
  }
  const std::unique_ptr<NotifyNotification, GObjectUnref> notification(
      notify_notification_new(summary.c_str(), text.c_str(), nullptr));
  GError* raw_error = nullptr;
  if (notify_notification_show(notification.get(), &raw_error)) return std::nullopt;
  const std::unique_ptr<GError, GErrorFree> error(raw_error);
  return error ? std::string(error->message) : std::string("unknown error");
}

}  // namespace

LibnotifySink::LibnotifySink(LibnotifySinkOptions options) : options_(std::move(options)) {
  if (!options_.log) options_.log = [](std::string_view l, std::string_view m) { log_line(l, m); };
  thread_ = std::thread([this] { run_guarded([this] { run(); }); });
}

LibnotifySink::~LibnotifySink() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void LibnotifySink::show(const std::string& title, const std::string& body) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= options_.queue_capacity) return;
    queue_.emplace_back(title, body);
  }
  wake_.notify_one();
}

void LibnotifySink::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return stopping_ || (queue_.empty() && !busy_); });
}

void LibnotifySink::run() {
  // The application name is the program's file name, as the desktop shows it.
  static std::once_flag init;
  std::call_once(init, [] { notify_init(program_invocation_short_name); });
  bool reported = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    busy_ = false;
    idle_.notify_all();
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    auto [title, body] = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    std::optional<std::string> failure;
    try {
      failure = show_now(title, body, reported);
    } catch (const std::exception& e) {
      // Out of memory: this notification is lost, the thread lives on for the next.
      failure = e.what();
    }
    // The service may come later, so every notification tries it, but one line is enough.
    if (failure && !reported) {
      reported = true;
      options_.log("WARN", fmt::format("Desktop notifications are unavailable: {}", *failure));
    }
    lock.lock();
  }
  busy_ = false;
  idle_.notify_all();
}

std::shared_ptr<NotifySink> make_desktop_notify_sink() {
  return std::make_shared<LibnotifySink>();
}

}  // namespace tw
