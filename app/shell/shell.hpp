#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/activity_events.hpp"
#include "app/commands/asset_scope.hpp"
#include "app/commands/command_host.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/engine_state.hpp"
#include "app/commands/migration_commands.hpp"
#include "app/commands/task_activity.hpp"
#include "app/commands/worker_pool.hpp"
#include "app/config/app_context.hpp"
#include "app/session/desktop_session.hpp"
#include "app/update/updater.hpp"

namespace tw {

// One top-level window with its web view. GTK owns the widgets; the window is never
// destroyed while the program runs (closing only hides it).
class ShellWindow : public PageWindow {
 public:
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;

  // The last button press on the page, from which a move drag starts.
  struct Press {
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> last_press;

  // Event names the page listens to, by the id its listen call was given.
  std::map<std::uint64_t, std::string> listeners;

  // The size the window manager last gave the window, so a move alone is no resize.
  gint configured_width = 0, configured_height = 0;
};

// What a page call is answered with: a JSON value to resolve, or a message to reject.
using Reply = std::function<void(bool ok, const nlohmann::json& value)>;

struct ShellOptions {
  std::string invoke_key;
  // The program's real path, saved at start: updates replace it and a restart runs it.
  std::filesystem::path program;
  // An authority the updater trusts besides the system's (test builds only).
  std::filesystem::path update_ca_file;
  bool developer_extras = false;
  // Started with the session: the main window is made hidden, and the tray icon brings it.
  bool background = false;
  // The program's pages are not served until release_pages() (tests: what a window shows
  // before its page has painted).
  bool hold_pages = false;
};

// The desktop shell: windows with web views, the app: and asset: schemes, the bridge from
// pages to the command dispatcher, events to pages and the plugin commands the pages use.
class Shell final : public CommandHost {
 public:
  Shell(AppContext context, ShellOptions options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  AssetScope& asset_scope() override { return scope_; }
  bool has_shared_state(SharedState) const override { return true; }
  EngineState& engine_state() override { return engine_state_; }
  const std::filesystem::path& registered_config_path() const override { return config_path_; }
  TrayMenuHost* tray_menu() override { return tray_; }
  std::shared_ptr<TaskActivity> activity() override { return activity_; }
  DesktopSession* desktop_session() override { return &session_; }
  // The tray that serves the tray-menu commands while it lives; null when it goes.
  void set_tray_menu(TrayMenuHost* tray) { tray_ = tray; }

  // Creates and shows the windows the configuration defines.
  void create_configured_windows();
  // A window made in code rather than by the configuration (the tray menu).
  ShellWindow& open_window(const WindowConfig& config);
  // Destroys the window labelled `label`; nothing when there is none.
  void destroy_window(std::string_view label);
  ShellWindow* window(std::string_view label) const;
  const std::vector<std::shared_ptr<ShellWindow>>& windows() const { return windows_; }

  // Shows, restores and raises the main window; `activation_token` is the launcher's.
  void focus_main_window(std::string_view activation_token = {});

  // The page's look as it is now: the last one a page told, else the one kept from the last
  // run, else the desktop's; its language is the desktop's until a page has told one.
  PageLook page_look() const;

  // Starts the engine once the main loop runs, when the user asked for that in the settings. A
  // failure is logged; the page shows the engine stopped, as after any failed start.
  void start_watching_if_asked();

  // Sends an event to every page that listens to it.
  void emit(std::string_view event, const nlohmann::json& payload);

  // Runs the main loop; the exit code it ends with.
  int run();
  void exit(int code);
  // Whether the loop ended for a restart: the caller then releases what it holds and runs the
  // program again.
  bool restart_requested() const { return restart_requested_; }

  // Serves the pages held back since the start (ShellOptions::hold_pages); how many there were.
  std::size_t release_pages();

  // Answers the next file dialog with `paths` instead of showing it (tests).
  void answer_next_file_dialog(nlohmann::json paths) { next_dialog_answer_ = std::move(paths); }

  const AppContext& context() const { return context_; }

  // One page call from `window` (already checked for the invoke key).
  void handle_call(ShellWindow& window, std::string cmd, nlohmann::json args, Reply reply);

 private:
  std::shared_ptr<ShellWindow> make_window(const WindowConfig& config);
  // The page's look around a window and its page (shell_look.cpp).
  void init_look();
  void drop_look();
  void dress_window(ShellWindow& window, const WindowConfig& config);
  void apply_look(const PageLook& look);
  // The main window's size and maximized state from the last run, and kept for the next
  // (shell_place.cpp).
  void restore_place(ShellWindow& window, const WindowConfig& config);
  void place_changed();
  void keep_place();
  void plugin_command(ShellWindow& window, const std::string& cmd, const nlohmann::json& args,
                      Reply reply);
  void open_file_dialog(ShellWindow& window, const nlohmann::json& options, Reply reply);
  void open_mail_link(const std::string& url);
  void message_dialog(ShellWindow& window, const nlohmann::json& args, Reply reply);
  void start_dragging(ShellWindow& window);
  void restart();
  void update_check(Reply reply);
  void update_download(ShellWindow& window, const nlohmann::json& args, Reply reply);
  static void emit_to(ShellWindow& window, std::string_view event, const nlohmann::json& payload);
  static void emit_resized(ShellWindow& window);
  std::shared_ptr<ShellWindow> shared_window(const ShellWindow& window) const;

  static void serve_app(WebKitURISchemeRequest* request, gpointer self);
  static void serve_asset_file(WebKitURISchemeRequest* request, gpointer self);

  AppContext context_;
  ShellOptions options_;
  AssetScope scope_;
  // Before the pools, so that a run-now pass still reporting at exit finds it.
  std::shared_ptr<TaskActivity> activity_ = std::make_shared<TaskActivity>();
  std::shared_ptr<ActivityEvents> activity_events_;
  CommandPools pools_;
  std::unique_ptr<Dispatcher> dispatcher_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::shared_ptr<ShellWindow>> windows_;
  std::uint64_t next_listener_id_ = 1;
  std::optional<nlohmann::json> next_dialog_answer_;
  int exit_code_ = 0;
  bool restart_requested_ = false;
  // Shared with the jobs that check and download, which may outlive a window.
  std::shared_ptr<Updater> updater_;
  std::string updater_failure_;  // why there is none
  TrayMenuHost* tray_ = nullptr;
  DesktopSession session_;
  PageLook look_;
  GtkCssProvider* look_css_ = nullptr;
  std::optional<WindowPlace> place_;  // the main window's, once it exists
  guint place_save_ = 0;
  guint watch_start_ = 0;
  std::vector<WebKitURISchemeRequest*> held_pages_;
  // Resolved once at start-up, as the commands expect.
  std::filesystem::path config_path_ = command_config_path(process_env);
  // Last, so it goes first: a running engine is stopped and joined while the pools, the
  // dispatcher and the windows it may still report to are alive.
  EngineState engine_state_;
};

}  // namespace tw
