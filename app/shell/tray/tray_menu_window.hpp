#pragma once

#include <glib.h>

#include <cstdint>
#include <set>

#include "app/shell/shell.hpp"
#include "app/tray/tray_commands.hpp"
#include "app/tray/tray_watch.hpp"

namespace tw {

// The tray's pop-up menu: a borderless web-page window, built hidden once and shown at the
// cursor on every right click. A showing whose page gives no sign of life within three seconds
// gets its window rebuilt.
class TrayMenuWindow final : public TrayMenuHost {
 public:
  static constexpr const char* kLabel = "tray-menu";
  static constexpr PixelSize kSize{210, 140};

  TrayMenuWindow(Shell& shell, MonoClock clock = steady_now);
  ~TrayMenuWindow() override;
  TrayMenuWindow(const TrayMenuWindow&) = delete;
  TrayMenuWindow& operator=(const TrayMenuWindow&) = delete;

  // The right click: place at the cursor, show, ask the page to fit, tell it the state, and
  // watch for its answer.
  void show();

  void heartbeat() override { watch_.heartbeat(); }
  void resize_menu(PageWindow& window, PixelSize size) override;
  void hide(PageWindow& window) override;
  std::uint64_t showings() const override { return showings_; }
  void focus_main_window() override { shell_.focus_main_window(); }
  void emit(std::string_view event) override { shell_.emit(event, nullptr); }
  void push_menu_state(bool paused) override;
  void quit() override { shell_.exit(0); }

  // Told every pause state the menu is given (the exported menu follows it).
  std::function<void(bool paused)> on_state;

  // Showings whose watchdog has not looked yet.
  std::size_t pending_checks() const { return sources_.size(); }

 private:
  ShellWindow& build();
  void position(ShellWindow& window);
  void ask_fit(ShellWindow& window);
  void check(TrayMenuWatch::Showing showing);
  void rebuild();
  void forget_source(guint id) { sources_.erase(id); }

  Shell& shell_;
  TrayMenuWatch watch_;
  // What the window was last asked to be: its logical size and its top-left corner (physical).
  PixelSize menu_size_ = kSize;
  std::optional<PixelPoint> menu_top_;
  // A rebuilt window waits for its page's first fit before it is shown.
  bool reveal_on_fit_ = false;
  std::uint64_t showings_ = 0;
  // Pending watchdog timeouts, removed when the tray goes first.
  std::set<guint> sources_;
};

}  // namespace tw
