#include "app/session/desktop_session.hpp"

#include <utility>

#include "app/session/autostart.hpp"
#include "base/error.hpp"
#include "core/log/log.hpp"

namespace tw {

DesktopSession::DesktopSession(Files files) : files_(std::move(files)) {
  if (files_.settings) settings_ = load_desktop_settings(*files_.settings);
}

SessionSwitches DesktopSession::switches() const {
  return {files_.autostart && autostart_entry_enabled(*files_.autostart), start_watching()};
}

bool DesktopSession::start_watching() const {
  std::lock_guard lock(mutex_);
  return settings_.start_watching;
}

SessionSwitches DesktopSession::set_switches(std::optional<bool> start_at_login,
                                             std::optional<bool> start_watching) {
  if (start_at_login) {
    if (!files_.autostart) throw Error("Failed to start with the session: there is no home folder");
    if (*start_at_login)
      write_autostart_entry(*files_.autostart, files_.program);
    else
      remove_autostart_entry(*files_.autostart);
  }
  if (start_watching) {
    std::lock_guard lock(mutex_);
    if (!files_.settings) throw Error("Failed to keep the settings: there is no home folder");
    DesktopSettings next = settings_;
    next.start_watching = *start_watching;
    save_desktop_settings(*files_.settings, next);
    settings_ = next;
  }
  return switches();
}

void DesktopSession::set_look(const PageLook& look) {
  {
    std::lock_guard lock(mutex_);
    if (settings_.look != look) {
      settings_.look = look;
      save_quietly_locked();
    }
  }
  if (on_look) on_look(look);
}

std::optional<PageLook> DesktopSession::look() const {
  std::lock_guard lock(mutex_);
  return settings_.look;
}

void DesktopSession::set_main_window(const WindowPlace& place) {
  std::lock_guard lock(mutex_);
  if (settings_.main_window == place) return;
  settings_.main_window = place;
  save_quietly_locked();
}

std::optional<WindowPlace> DesktopSession::main_window() const {
  std::lock_guard lock(mutex_);
  return settings_.main_window;
}

void DesktopSession::save_quietly_locked() const {
  if (!files_.settings) return;
  try {
    save_desktop_settings(*files_.settings, settings_);
  } catch (const Error& e) {
    log_event("app::session", LogLevel::Warn, e.full());
  }
}

}  // namespace tw
