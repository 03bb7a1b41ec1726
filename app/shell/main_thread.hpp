#pragma once

#include <functional>

namespace tw {

// Runs `job` on the main thread, whatever thread calls this. Pages and GTK are only touched
// there.
void on_main_thread(std::function<void()> job);

}  // namespace tw
