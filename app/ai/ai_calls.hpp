#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>

namespace tw {

// The AI requests under way, each by the id its page gave it, so that the page can cancel one.
// A cancel may arrive before its request has begun (both wait their turn on different threads):
// the request then stops as soon as it begins.
class AiCalls {
 public:
  // Holds one request's stop source while the request runs.
  // Neither copied nor moved: the outer stop reaches the source where it lies.
  class Call {
   public:
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call();

    // Stopped by a cancel of the call's id, or when `outer` (given to begin) stops.
    std::stop_token token() const { return source_.get_token(); }

   private:
    friend class AiCalls;
    struct Forward {
      std::stop_source* to;
      void operator()() const noexcept { to->request_stop(); }
    };
    Call(AiCalls* owner, std::string id, std::stop_source source, std::stop_token outer);
    AiCalls* owner_;
    std::string id_;
    std::stop_source source_;
    std::stop_callback<Forward> outer_stop_;
  };

  // A request with the page's id; an empty id cannot be cancelled, only stopped by `outer`.
  Call begin(const std::string& id, std::stop_token outer);
  // Stops the request `id`, now or when it begins.
  void cancel(const std::string& id);

  // The one registry of the process.
  static AiCalls& instance();

 private:
  void end(const std::string& id, const std::stop_source& source);

  std::mutex mutex_;
  std::multimap<std::string, std::stop_source> running_;
  // Ids cancelled before their request began, the newest last; a page cancels few.
  std::deque<std::string> cancelled_early_;
};

}  // namespace tw
