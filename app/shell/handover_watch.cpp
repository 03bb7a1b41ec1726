/*
 * Receives hand-overs on GLib's main loop. on_listener accepts connections and passes each to
 * take, which delivers a complete one at once and parks a partial one as a Pending with a
 * descriptor source and a timer. Whichever of on_peer and on_patience ends the wait drops it. A
 * separate inotify source notices when the socket is gone and has the claim listen elsewhere. The
 * callbacks hold plain pointers, so a source must be removed before the object it points to is
 * destroyed.
 */
#include "app/shell/handover_watch.hpp"

#include <glib-unix.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "core/log/log.hpp"
#include "core/log/panic_guard.hpp"

namespace tw {

// A connection whose hand-over is still incomplete. GLib holds its address as callback data, so it
// stays in one place on the heap and cannot be copied. A source id of 0 means there is none to
// remove.
struct HandoverWatch::Pending {
  HandoverWatch* watch;
  HandoverConnection connection;
  guint io_source = 0;
  guint timer_source = 0;

  Pending(HandoverWatch* owner, HandoverConnection peer)
      : watch(owner), connection(std::move(peer)) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  // This body runs before connection is destroyed, so the loop stops watching the descriptor
  // first.
  ~Pending() {
    if (io_source) g_source_remove(io_source);
    if (timer_source) g_source_remove(timer_source);
  }
};

// max_pending is raised to at least 1: with 0, take would ask for the front of an empty list.
// Without relocate, or when inotify cannot be had, the folder goes unwatched and hand-overs are
// still taken.
HandoverWatch::HandoverWatch(InstanceClaim& claim, Receive receive,
                             std::chrono::milliseconds patience, std::size_t max_pending,
                             Relocate relocate)
    : claim_(claim),
      receive_(std::move(receive)),
      patience_(patience),
      max_pending_(std::max<std::size_t>(max_pending, 1)),
      relocate_(std::move(relocate)) {
  watch_listener();
  if (relocate_) {
    folder_events_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (folder_events_) {
      folder_source_ =
          g_unix_fd_add(folder_events_.get(), G_IO_IN, &HandoverWatch::on_folder_change, this);
      watch_folder();
    }
  }
}

HandoverWatch::~HandoverWatch() {
  g_source_remove(listener_source_);
  if (folder_source_) g_source_remove(folder_source_);
  pending_.clear();
}

void HandoverWatch::watch_listener() {
  listener_source_ = g_unix_fd_add(claim_.listener(), G_IO_IN, &HandoverWatch::on_listener, this);
}

void HandoverWatch::watch_folder() {
  // Only the socket's own leaving matters, or its folder's; the watch on a folder that goes
  // ends by itself.
  ::inotify_add_watch(folder_events_.get(), claim_.socket_path().parent_path().c_str(),
                      IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
}

gboolean HandoverWatch::on_folder_change(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<HandoverWatch*>(data);
  alignas(inotify_event) char buffer[4096];
  // The events are only read away, as unread ones would wake the loop again at once. The
  // descriptor is non-blocking, so the read fails and ends the loop when none are left.
  while (::read(fd, buffer, sizeof(buffer)) > 0) {
  }
  // Other files leaving a shared folder raise events too, so the socket itself is checked.
  if (!self->claim_.socket_in_place()) run_guarded([&] { self->relocate(); });
  return G_SOURCE_CONTINUE;
}

void HandoverWatch::relocate() {
  // A copy, since listen_at changes the path and the log names the old one.
  const auto gone = claim_.socket_path();
  try {
    claim_.listen_at(relocate_());
  } catch (const Error& e) {
    log_event("app::single_instance", LogLevel::Warn,
              "The instance socket " + path_to_text(gone) +
                  " was taken away, and listening again failed: " + e.full());
    return;
  }
  // The old source is given up only once listen_at has succeeded.
  g_source_remove(listener_source_);
  watch_listener();
  watch_folder();
  log_event("app::single_instance", LogLevel::Warn,
            "The instance socket " + path_to_text(gone) + " was taken away; listening at " +
                path_to_text(claim_.socket_path()) + " instead");
}

namespace {

// Connections taken in one wake-up of the loop: the rest wait in the listener's queue.
constexpr int kAcceptsPerWake = 64;

}  // namespace

gboolean HandoverWatch::on_listener(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<HandoverWatch*>(data);
  // With 100 connections waiting, one wake-up takes 64 and the next the other 36.
  for (int taken = 0; taken < kAcceptsPerWake; ++taken) {
    auto connection = self->claim_.accept();
    if (!connection) break;
    self->take(std::move(*connection));
  }
  return G_SOURCE_CONTINUE;
}

void HandoverWatch::take(HandoverConnection connection) {
  switch (connection.read_available()) {
    case HandoverConnection::State::done:
      deliver(connection.handover());
      return;
    case HandoverConnection::State::failed:
      return;  // closed unanswered
    case HandoverConnection::State::reading:
      break;
  }
  // The one that has waited longest has had its chance.
  if (pending_.size() >= max_pending_) drop(pending_.front().get());
  auto pending = std::make_unique<Pending>(this, std::move(connection));
  Pending* raw = pending.get();
  raw->io_source =
      g_unix_fd_add(raw->connection.fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                    &HandoverWatch::on_peer, raw);
  // Patience counts from here; bytes that arrive later do not extend it.
  raw->timer_source =
      g_timeout_add(static_cast<guint>(patience_.count()), &HandoverWatch::on_patience, raw);
  pending_.push_back(std::move(pending));
}

void HandoverWatch::deliver(const Handover& handover) {
  run_guarded([&] { receive_(handover); });
}

gboolean HandoverWatch::on_peer(gint, GIOCondition, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  const auto state = pending->connection.read_available();
  if (state == HandoverConnection::State::reading) return G_SOURCE_CONTINUE;
  HandoverWatch* self = pending->watch;
  // The source ends with this call; only the timer is left to remove.
  pending->io_source = 0;
  std::optional<Handover> handover;
  // Taken out before drop destroys the Pending and its connection.
  if (state == HandoverConnection::State::done) handover = pending->connection.handover();
  self->drop(pending);
  if (handover) self->deliver(*handover);
  return G_SOURCE_REMOVE;
}

gboolean HandoverWatch::on_patience(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Returning G_SOURCE_REMOVE ends the timer, so ~Pending must not remove it as well.
  pending->timer_source = 0;
  pending->watch->drop(pending);
  return G_SOURCE_REMOVE;
}

void HandoverWatch::drop(Pending* pending) {
  const auto found = std::find_if(pending_.begin(), pending_.end(),
                                  [&](const auto& p) { return p.get() == pending; });
  // erase keeps the order of arrival, which is why take finds the oldest at the front.
  if (found != pending_.end()) pending_.erase(found);
}

}  // namespace tw
