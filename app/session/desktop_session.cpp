/*
 * Keeps the desktop settings in memory behind one mutex and writes changes to the settings file,
 * while the autostart entry is read from disk whenever the switches are asked for. The constructor
 * loads the file; a problem found there sets unread_, which makes the next save move the old file
 * aside first. A switch that cannot be saved throws, whereas a new look or window place stays in
 * memory and the failure is logged.
 */
#include "app/session/desktop_session.hpp"

#include <system_error>
#include <utility>

#include "app/session/autostart.hpp"
#include "base/error.hpp"
#include "base/utf8.hpp"
#include "core/log/log.hpp"

namespace tw {

DesktopSession::DesktopSession(Files files) : files_(std::move(files)) {
  if (!files_.settings) return;
  auto loaded = read_desktop_settings(*files_.settings);
  settings_ = std::move(loaded.settings);
  unread_ = loaded.unread;
  for (const auto& problem : loaded.problems)
    log_event("app::session", LogLevel::Warn,
              "The desktop settings in " + path_to_text(*files_.settings) +
                  " cannot all be read, what cannot is left at its default: " + problem);
}

SessionSwitches DesktopSession::switches() const {
  SessionSwitches now;
  if (files_.autostart) {
    const auto entry = read_autostart_entry(*files_.autostart, files_.program);
    now.start_at_login = entry.enabled;
    now.own_entry = entry.kind == AutostartEntry::Kind::users_own;
  }
  now.start_watching = start_watching();
  return now;
}

bool DesktopSession::start_watching() const {
  std::lock_guard lock(mutex_);
  return settings_.start_watching;
}

SessionSwitches DesktopSession::set_switches(std::optional<bool> start_at_login,
                                             std::optional<bool> start_watching) {
  if (start_at_login) {
    if (!files_.autostart) throw Error("Failed to start with the session: there is no home folder");
    // Checked before either change, because writing and removing do not ask whose entry it is.
    if (read_autostart_entry(*files_.autostart, files_.program).kind ==
        AutostartEntry::Kind::users_own)
      throw Error("Failed to change starting with the session: " + path_to_text(*files_.autostart) +
                  " is an entry of your own, which Tidewell leaves as it is");
    if (*start_at_login)
      write_autostart_entry(*files_.autostart, files_.program);
    else
      remove_autostart_entry(*files_.autostart);
  }
  if (start_watching) {
    std::lock_guard lock(mutex_);
    if (!files_.settings) throw Error("Failed to keep the settings: there is no home folder");
    // The change is made on a copy: if the save throws, settings_ is untouched and
    // start_watching() still gives the old value.
    DesktopSettings next = settings_;
    next.start_watching = *start_watching;
    save_locked(next);
    settings_ = next;
  }
  // mutex_ is free again here, as it must be: switches() locks it through start_watching(), and a
  // std::mutex cannot be locked twice by one thread.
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
  // Called with the mutex released, so the callback may itself call look(). An unchanged look is
  // not saved again but is still passed on.
  if (on_look) on_look(look);
}

std::optional<PageLook> DesktopSession::look() const {
  std::lock_guard lock(mutex_);
  return settings_.look;
}

void DesktopSession::set_main_window(const WindowPlace& place) {
  std::lock_guard lock(mutex_);
  // A place reported again unchanged costs no write.
  if (settings_.main_window == place) return;
  settings_.main_window = place;
  save_quietly_locked();
}

std::optional<WindowPlace> DesktopSession::main_window() const {
  std::lock_guard lock(mutex_);
  return settings_.main_window;
}

void DesktopSession::save_locked(const DesktopSettings& next) {
  if (unread_) {
    // What could not be read is the user's to look at: it is never written over.
    try {
      const auto kept = keep_unread_settings(*files_.settings);
      log_event("app::session", LogLevel::Warn,
                "The desktop settings that could not be read are kept in " + path_to_text(kept));
    } catch (const Error& e) {
      if (e.code() != std::errc::no_such_file_or_directory) throw;
    }
    // Reached once the old file is kept aside or found to be gone. Any other failure throws with
    // the flag still set, so nothing is written and the next save tries again.
    unread_ = false;
  }
  save_desktop_settings(*files_.settings, next);
}

// The caller holds mutex_ and has already changed settings_, so after a failed write the next
// successful save carries this change too.
void DesktopSession::save_quietly_locked() {
  if (!files_.settings) return;
  try {
    save_locked(settings_);
  } catch (const Error& e) {
    log_event("app::session", LogLevel::Warn, e.full());
  }
}

}  // namespace tw
