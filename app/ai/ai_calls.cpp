/*
 * Keeps a stop source for each request that has an id, so that another thread can stop it. begin
 * files a copy of the source in running_ and returns a Call holding the other; copies share one
 * stop state, so cancel reaches the request through the filed copy. The Call's destructor removes
 * that entry through end. mutex_ guards both running_ and the early cancels.
 */
#include "app/ai/ai_calls.hpp"

#include <algorithm>
#include <utility>

namespace tw {

namespace {

// Cancels remembered for requests that have not begun; an id the page never sends is forgotten
// once this many newer ones came after it.
constexpr std::size_t kEarlyCancelsKept = 64;

}  // namespace

// outer_stop_ has to be built after source_: its callback runs at once, inside this constructor,
// when `outer` has already stopped.
AiCalls::Call::Call(AiCalls* owner, std::string id, std::stop_source source, std::stop_token outer)
    : owner_(owner),
      id_(std::move(id)),
      source_(std::move(source)),
      outer_stop_(std::move(outer), Forward{&source_}) {}

AiCalls::Call::~Call() {
  owner_->end(id_, source_);
}

AiCalls::Call AiCalls::begin(const std::string& id, std::stop_token outer) {
  std::stop_source source;
  if (!id.empty()) {
    const std::lock_guard lock(mutex_);
    const auto early = std::find(cancelled_early_.begin(), cancelled_early_.end(), id);
    if (early != cancelled_early_.end()) {
      cancelled_early_.erase(early);
      source.request_stop();
    }
    running_.emplace(id, source);
  }
  return Call(this, id, std::move(source), std::move(outer));
}

void AiCalls::cancel(const std::string& id) {
  const std::lock_guard lock(mutex_);
  const auto [first, last] = running_.equal_range(id);
  if (first == last) {
    cancelled_early_.push_back(id);
    if (cancelled_early_.size() > kEarlyCancelsKept) cancelled_early_.pop_front();
    return;
  }
  // request_stop runs the callbacks registered on the token on this thread, with mutex_ held, so
  // such a callback must not call back into AiCalls.
  for (auto it = first; it != last; ++it)
    it->second.request_stop();
}

void AiCalls::end(const std::string& id, const std::stop_source& source) {
  if (id.empty()) return;
  const std::lock_guard lock(mutex_);
  const auto [first, last] = running_.equal_range(id);
  for (auto it = first; it != last; ++it) {
    // Requests may share an id; sources compare equal only when they share a stop state, so just
    // this call's entry goes.
    if (it->second == source) {
      running_.erase(it);
      return;
    }
  }
}

AiCalls& AiCalls::instance() {
  static AiCalls calls;
  return calls;
}

}  // namespace tw
