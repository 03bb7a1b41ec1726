// Update checks and downloads on the worker pool, and the restart that follows an install.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/shell/main_thread.hpp"
#include "app/shell/shell.hpp"
#include "base/error.hpp"
#include "core/log/log.hpp"

namespace tw {

using nlohmann::json;

// Runs the updater's slow work off the main thread and brings the outcome back to it. A page first
// calls update_check, which hands it a rid for the offer found, then passes that rid to
// update_download, which reports progress as window events before its reply. Both refuse at once
// with updater_failure_ when there is no updater. restart sends no reply; it raises a flag and
// leaves.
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
      // No offer is a success too: ok stays true and the page gets null.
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
    // The reply ends in WebKit calls, which belong on the main thread, so the worker only queues
    // it.
    on_main_thread([reply, ok, answer = std::move(answer)] { reply(ok, answer); });
  });
}

void Shell::update_download(ShellWindow& window, const json& args, Reply reply) {
  if (!updater_) return reply(false, "updater: " + updater_failure_);
  const auto rid = args.is_object() ? args.find("rid") : args.end();
  // Only a non-negative integer passes: 3 does, while -3, 3.0 and "3" are refused.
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
      // The weak pointer lets a window go away during a download; its remaining events are then
      // dropped.
      if (const auto w = target.lock()) emit_to(*w, "updater://download", payload);
    });
  };
  pools_.workers.post(
      [updater = updater_, offer = std::move(*offer), send, reply = std::move(reply)] {
        bool ok = true;
        json answer = nullptr;
        try {
          DownloadEvents events;
          // These callbacks borrow send by reference, so they are valid only while this job runs.
          // Without a known length, "Started" carries an empty data object.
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
        // Queued after the events sent above, so the page has those before the call settles.
        on_main_thread([reply, ok, answer = std::move(answer)] { reply(ok, answer); });
      });
}

}  // namespace tw
