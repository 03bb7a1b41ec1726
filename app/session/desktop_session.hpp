#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "app/session/desktop_settings.hpp"

namespace tw {

// The two switches of the General panel.
struct SessionSwitches {
  bool start_at_login = false;
  bool start_watching = false;
  // The autostart entry is the user's own, which the program leaves as it is: then
  // `start_at_login` says whether the session starts it, and it cannot be switched here.
  bool own_entry = false;

  bool operator==(const SessionSwitches&) const = default;
};

// The desktop program's own settings while it runs: its settings file, the autostart entry that
// starts it with the session, and the page's look. Commands change them from whichever thread
// they run on; every change is written through at once.
class DesktopSession {
 public:
  struct Files {
    std::optional<std::filesystem::path> settings;   // none: nothing is kept between runs
    std::optional<std::filesystem::path> autostart;  // none: the program cannot start itself
    std::filesystem::path program;                   // what the autostart entry runs
  };
  explicit DesktopSession(Files files);

  // `start_at_login` is whether the autostart entry is there and enabled: a session tool that
  // removed or switched it off is believed. Reads the entry: not for the main thread.
  SessionSwitches switches() const;
  const std::optional<std::filesystem::path>& autostart_path() const { return files_.autostart; }
  bool start_watching() const;

  // Changes the switches given, the autostart entry first. Throws Error when the entry cannot
  // be written or removed, or is the user's own, or the settings file cannot be written; what
  // failed is left as it was.
  SessionSwitches set_switches(std::optional<bool> start_at_login,
                               std::optional<bool> start_watching);

  // The page's look, kept for the next start (a failure to keep it is logged) and told to
  // `on_look`.
  void set_look(const PageLook& look);
  std::optional<PageLook> look() const;

  // The main window's size and state, kept for the next start (a failure is logged).
  void set_main_window(const WindowPlace& place);
  std::optional<WindowPlace> main_window() const;

  // Told every look a page reports, on the thread of the report.
  std::function<void(const PageLook&)> on_look;

 private:
  void save_quietly_locked();
  // Writes `next` over the settings file, the file that could not be read kept aside first.
  void save_locked(const DesktopSettings& next);

  Files files_;
  mutable std::mutex mutex_;
  DesktopSettings settings_;
  bool unread_ = false;  // the settings file there was not read whole
};

}  // namespace tw
