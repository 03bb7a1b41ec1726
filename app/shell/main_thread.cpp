/*
 * Carries a callable to the default GLib main context in a heap box, which the destroy callback
 * frees after the call.
 */
#include "app/shell/main_thread.hpp"

#include <glib.h>

#include <memory>
#include <utility>

#include "core/log/panic_guard.hpp"

namespace tw {

void on_main_thread(std::function<void()> job) {
  auto* boxed = std::make_unique<std::function<void()>>(std::move(job)).release();
  // When the calling thread already owns that context, the job runs before this returns.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        run_guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      boxed,
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      });
}

}  // namespace tw
