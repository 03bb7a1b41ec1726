// The desktop program: one instance per user, its main window with the embedded pages.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/assets/asset_table.hpp"
#include "app/config/app_context.hpp"
#include "app/session/autostart.hpp"
#include "app/shell/handover_watch.hpp"
#include "app/shell/invoke_key.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/single_instance.hpp"
#include "app/shell/tray/tray.hpp"
#include "app/update/program_file.hpp"
#include "base/error.hpp"
#include "base/utf8.hpp"
#include "core/log/log.hpp"
#include "core/log/logger.hpp"
#include "core/log/version.hpp"
#include "core/store/data_dir.hpp"

#ifdef TIDEWELL_TEST_HOOKS
#include "app/shell/test_hooks.hpp"
#endif

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<tw::AppContext> context;
  std::string failure;
};

// The application context is built on a thread with a large stack, as its constants may be
// deep; main waits for it.
std::optional<tw::AppContext> build_context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextJob job;
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* job = static_cast<ContextJob*>(data);
        try {
          job->context.emplace(tw::build_app_context(tw::embedded_assets()));
        } catch (const std::exception& e) {
          job->failure = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context)
    std::fprintf(stderr, "the generated application context panicked during its creation: %s\n",
                 job.failure.c_str());
  return std::move(job.context);
}

// Started by the session's autostart entry rather than by the user.
bool background_launch(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), tw::kBackgroundArg) != args.end();
}

constexpr const char* kUsage =
    "Usage: tidewell [--background]\n"
    "Watches folders and converts the images that arrive in them.\n"
    "\n"
    "Options:\n"
    "  --background  start without showing the window, as the autostart entry does; a\n"
    "                launch with it while Tidewell runs leaves the window as it is\n"
    "  --help        show this help and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "One instance runs for each data folder; a later launch hands over to it and ends.\n"
    "See tidewell(1) for the files it keeps.\n";

// What the program answers without a display and without the running instance.
std::optional<int> answered_at_once(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("tidewell %.*s\n", static_cast<int>(tw::app_version().size()),
                  tw::app_version().data());
      return 0;
    }
  }
  return std::nullopt;
}

// A start that fails before any window exists: said on standard error, and in a dialog when
// there is a display, for a user who started the program from a menu sees no terminal.
void report_start_failure(const std::string& reason, int& argc, char**& argv) {
  std::fprintf(stderr, "tidewell: %s\n", reason.c_str());
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "Tidewell cannot start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Tidewell cannot start");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

std::string launch_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = answered_at_once(argc, argv)) return *code;
  // Before anything can replace it or GTK takes its options out of argv: what a restart runs.
  std::vector<std::string> original_args(argv, argv + argc);
  std::filesystem::path program;
  try {
    program = tw::own_program_path();
  } catch (const tw::Error& e) {
    // Runs without updates (the shell finds no program file to replace); a restart runs the
    // process's own image.
    std::fprintf(stderr, "tidewell: %s\n", e.full().c_str());
  }

  // One instance per user, settled before any window exists: a later launch hands over its
  // arguments, folder and activation token and ends at once.
  std::optional<tw::InstanceClaim> claim;
  std::filesystem::path runtime;
  std::string socket_name;
  try {
    tw::Handover mine;
    for (int i = 1; i < argc; ++i)
      mine.args.emplace_back(argv[i]);
    std::error_code ec;
    mine.cwd = std::filesystem::current_path(ec).string();
    mine.activation_token = launch_token();
    const auto data = tw::data_dir();
    std::filesystem::create_directories(data, ec);
    if (ec)
      throw tw::Error::from_code(ec).context("Failed to create data directory: " +
                                             tw::path_to_text(data));
    runtime = tw::runtime_folder();
    socket_name = tw::instance_socket_name(data);
    claim = tw::claim_single_instance(data / tw::kInstanceLockName, runtime / socket_name, mine);
    if (!claim) return 0;
  } catch (const tw::Error& e) {
    // Arguments too long to hand over come from a command line, where standard error is read.
    if (e.code() == std::errc::argument_list_too_long) {
      std::fprintf(stderr, "tidewell: %s\n", e.full().c_str());
      return 1;
    }
    report_start_failure(e.full(), argc, argv);
    return 1;
  }
  // Our own token is used up; windows opened later must not claim it.
  ::unsetenv("DESKTOP_STARTUP_ID");
  ::unsetenv("XDG_ACTIVATION_TOKEN");

  tw::ShellOptions options;
  try {
    options.invoke_key = tw::make_invoke_key();
  } catch (const tw::Error& e) {
    std::fprintf(stderr, "tidewell: %s\n", e.full().c_str());
    return 101;
  }
  options.program = program;
  options.background = background_launch(original_args);
#ifdef TIDEWELL_DEVTOOLS
  options.developer_extras = true;
#endif

  auto context = build_context_on_big_stack();
  if (!context) return 101;
#ifdef TIDEWELL_TEST_HOOKS
  // Tests serve updates from 127.0.0.1, signed with a key of their own.
  if (const char* endpoint = std::getenv("TIDEWELL_TEST_UPDATE_ENDPOINT"))
    context->configuration.updater.endpoints = {endpoint};
  if (const char* pubkey = std::getenv("TIDEWELL_TEST_UPDATE_PUBKEY"))
    context->configuration.updater.pubkey = pubkey;
  if (const char* ca = std::getenv("TIDEWELL_TEST_UPDATE_CA")) options.update_ca_file = ca;
  // What a window shows before its page paints, held still for a look.
  options.hold_pages = std::getenv("TIDEWELL_TEST_HOLD_PAGES") != nullptr;
#endif

  g_set_prgname("tidewell");
  g_set_application_name(context->configuration.product_name.c_str());
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("tidewell: cannot open the display\n", stderr);
    return 101;
  }

  int code = 0;
  bool restart = false;
  const bool background = options.background;
  {
    // Before the shell reads the desktop settings, so what it cannot read is in the log.
    tw::init_logging(tw::data_dir());
    tw::Shell shell(std::move(*context), std::move(options));
    tw::log_line("INFO", "Tidewell started");
    shell.create_configured_windows();
    tw::Tray tray(shell);
    if (background) {
      // Without a tray to click, the window is the only way in.
      tray.on_no_host = [&shell] { shell.focus_main_window(); };
    }
    shell.start_watching_if_asked();

    // A session that starts the program while it already runs leaves the window as it is.
    tw::HandoverWatch handovers(
        *claim,
        [&shell](const tw::Handover& handover) {
          if (!background_launch(handover.args)) shell.focus_main_window(handover.activation_token);
        },
        std::chrono::seconds(1), 32, [&socket_name] { return tw::runtime_folder() / socket_name; });

    // A session that ends asks politely: leave through the main loop, so the web view's
    // storage is written out.
    const auto quit = [](gpointer data) -> gboolean {
      static_cast<tw::Shell*>(data)->exit(0);
      return G_SOURCE_CONTINUE;
    };
    const guint term = g_unix_signal_add(SIGTERM, quit, &shell);
    const guint interrupt = g_unix_signal_add(SIGINT, quit, &shell);

#ifdef TIDEWELL_TEST_HOOKS
    // Programs of two data folders share the runtime folder: a test gives each its own.
    const char* hook_socket = std::getenv("TIDEWELL_TEST_HOOK_SOCKET");
    tw::TestHooks hooks(
        shell, hook_socket ? std::filesystem::path(hook_socket) : runtime / "test-hooks.sock");
#endif
    code = shell.run();
    restart = shell.restart_requested();
    g_source_remove(term);
    g_source_remove(interrupt);
  }
  // The shell is gone and with it the engine; the new program claims the instance afresh.
  if (restart) {
    claim.reset();
    // Queued log lines would end with this image.
    tw::process_logger().flush();
    std::vector<char*> args;
    // The user asked for the restart in the window: the new program shows it, however this one
    // was started.
    for (auto& arg : original_args)
      if (arg != tw::kBackgroundArg) args.push_back(arg.data());
    args.push_back(nullptr);
    ::execv(program.empty() ? "/proc/self/exe" : program.c_str(), args.data());
    std::fprintf(stderr, "tidewell: Failed to restart: %s\n",
                 tw::Error::from_errno(errno).full().c_str());
    return 1;
  }
  return code;
}
