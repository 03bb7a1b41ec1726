// File and message dialogs, answered through the page call that opened them.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/shell/page_rules.hpp"
#include "app/shell/shell.hpp"

namespace tw {

using nlohmann::json;

// Returns as soon as the chooser is shown; the reply comes later from the response handler. It
// resolves to null when the user cancels, to one path, or to an array when "multiple" is set.
void Shell::open_file_dialog(ShellWindow& window, const json& options, Reply reply) {
  // A missing key or a value that is not a boolean reads as false, so a malformed option does not
  // throw.
  const auto flag = [&](const char* key) {
    return options.is_object() && options.contains(key) && options[key].is_boolean() &&
           options[key].get<bool>();
  };
  const bool multiple = flag("multiple");
  if (next_dialog_answer_) {
    // Taken out and cleared, so it serves one dialog and the next is shown again.
    auto answer = std::move(*next_dialog_answer_);
    next_dialog_answer_.reset();
    return reply(true, answer);
  }
  const bool directory = flag("directory");
  std::string title =
      options.is_object() && options.contains("title") && options["title"].is_string()
          ? options["title"].get<std::string>()
          : std::string();
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), window.window,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  // The view borrows the string inside `options`, which is enough because the folder is set before
  // this method returns.
  std::optional<std::string_view> given;
  if (options.is_object() && options.contains("defaultPath") && options["defaultPath"].is_string())
    given = options["defaultPath"].get_ref<const std::string&>();
  if (const auto folder = dialog_start_folder(given))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder->c_str());
  struct Pending {
    Reply reply;
    bool multiple;
  };
  // The signal carries a bare pointer, so ownership passes to the response handler, which takes it
  // back into a unique_ptr and frees it even if the reply throws.
  auto* pending = new Pending{std::move(reply), multiple};
  g_signal_connect(chooser, "response",
                   G_CALLBACK((+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                     json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       json paths = json::array();
                       for (GSList* f = files; f; f = f->next) {
                         // The JSON array copies the name, so GTK's string can be freed at once.
                         paths.push_back(static_cast<char*>(f->data));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                       // The shape follows the request, not the number of files: picking /a gives
                       // ["/a"] with "multiple" and "/a" without it.
                       if (pending->multiple)
                         answer = paths;
                       else if (!paths.empty())
                         answer = paths.front();
                     }
                     pending->reply(true, answer);
                     // A native dialog is no widget, so dropping the creator's reference is what
                     // releases it.
                     g_object_unref(dialog);
                   })),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Works like the file dialog: the call returns at once and the answer follows the user's response,
// true for OK and false for a dialog closed another way.
void Shell::message_dialog(ShellWindow& window, const json& args, Reply reply) {
  const auto text = [&](const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_string()
               ? args[key].get<std::string>()
               : std::string();
  };
  const auto kind = text("kind");
  // An unknown or missing kind falls back to the information style.
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  // The message goes in as an argument to "%s", so a percent sign in it, as in "50% done", is
  // shown and not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(window.window, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK,
                                             "%s", text("message").c_str());
  const auto title = text("title");
  gtk_window_set_title(GTK_WINDOW(dialog),
                       title.empty() ? context_.identity.name.c_str() : title.c_str());
  // The reply outlives this call on the heap until the handler below takes it over.
  auto* pending = new Reply(std::move(reply));
  g_signal_connect(dialog, "response", G_CALLBACK((+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
                     (*reply)(true, response == GTK_RESPONSE_OK);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   })),
                   pending);
  gtk_widget_show(dialog);
}

}  // namespace tw
