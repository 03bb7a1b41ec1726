#pragma once

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "app/shell/single_instance.hpp"

namespace tw {

// Takes later launches' hand-overs on the main loop without ever waiting on a peer: each
// connection is read as its bytes arrive. A connection that has not handed over within
// `patience` is closed, and while `max_pending` are open a new one is closed at once, so idle
// or slow peers cost a descriptor each and never the loop's time.
class HandoverWatch {
 public:
  using Receive = std::function<void(const Handover&)>;

  HandoverWatch(InstanceClaim& claim, Receive receive,
                std::chrono::milliseconds patience = std::chrono::seconds(5),
                std::size_t max_pending = 128);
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
  void drop(Pending* pending);

  InstanceClaim& claim_;
  Receive receive_;
  std::chrono::milliseconds patience_;
  std::size_t max_pending_;
  guint listener_source_ = 0;
  std::vector<std::unique_ptr<Pending>> pending_;
};

}  // namespace tw
