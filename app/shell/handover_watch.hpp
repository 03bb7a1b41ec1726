#pragma once

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/shell/single_instance.hpp"

namespace tw {

// Takes later launches' hand-overs on the main loop without ever waiting on a peer. A launch
// sends its few hundred bytes as soon as it connects, so each connection is read the moment it
// is accepted, and most are answered then. One still short of a whole hand-over waits for its
// bytes, at most `patience`; of those, at most `max_pending` wait, and a newcomer beyond them
// takes the place of the one that has waited longest. So stalled or reconnecting peers cost a
// few descriptors and never keep a real launch out, and one wake-up takes a bounded number of
// connections, so a flood of them cannot hold the loop.
//
// The socket's folder may be shared with others, or cleaned; when the socket or its folder is
// removed or moved away, the claim listens again where `relocate` says (the runtime folder as
// chosen then), so later launches still reach this instance.
class HandoverWatch {
 public:
  using Receive = std::function<void(const Handover&)>;
  using Relocate = std::function<std::filesystem::path()>;

  HandoverWatch(InstanceClaim& claim, Receive receive,
                std::chrono::milliseconds patience = std::chrono::seconds(1),
                std::size_t max_pending = 32, Relocate relocate = nullptr);
  ~HandoverWatch();
  HandoverWatch(const HandoverWatch&) = delete;
  HandoverWatch& operator=(const HandoverWatch&) = delete;

  // Connections still being read.
  std::size_t pending() const noexcept { return pending_.size(); }

 private:
  struct Pending;

  static gboolean on_listener(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_peer(gint fd, GIOCondition condition, gpointer pending);
  static gboolean on_patience(gpointer pending);
  static gboolean on_folder_change(gint fd, GIOCondition condition, gpointer self);
  void watch_listener();
  void watch_folder();
  void relocate();
  void take(HandoverConnection connection);
  void deliver(const Handover& handover);
  void drop(Pending* pending);

  InstanceClaim& claim_;
  Receive receive_;
  std::chrono::milliseconds patience_;
  std::size_t max_pending_;
  Relocate relocate_;
  guint listener_source_ = 0;
  UniqueFd folder_events_;  // inotify, while there is somewhere to relocate to
  guint folder_source_ = 0;
  std::vector<std::unique_ptr<Pending>> pending_;
};

}  // namespace tw
