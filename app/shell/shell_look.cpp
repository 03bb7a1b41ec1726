// The page's look outside the page: the windows' own background and frame, and the pop-ups GTK
// draws for the page (a select's list, the context menu), in the page's theme from before the
// page first paints.
#include <string>

#include "app/commands/engine_commands.hpp"
#include "app/commands/system_commands.hpp"
#include "app/shell/shell.hpp"
#include "app/tray/tray_commands.hpp"
#include "core/store/data_dir.hpp"

namespace tw {

namespace {

struct Palette {
  const char* bg;  // the page's --bg
  GdkRGBA bg_rgba;
  const char* edge;     // its --border over --bg
  const char* surface;  // --surface, where pop-ups are drawn
  const char* text;     // --text
  const char* line;     // --border-strong over --surface
  const char* pick;     // --brand, for the entry under the pointer or chosen
};

constexpr Palette kDark{"#191b21", {0x19 / 255.0, 0x1b / 255.0, 0x21 / 255.0, 1},
                        "#2b2d33", "#22252d",
                        "#f1f2f6", "#3f4148",
                        "#5588ff"};
constexpr Palette kLight{"#f6f6f8", {0xf6 / 255.0, 0xf6 / 255.0, 0xf8 / 255.0, 1},
                         "#e6e6e8", "#ffffff",
                         "#1c1e24", "#e3e3e3",
                         "#2f6bf3"};

const Palette& palette(const PageLook& look) {
  return look.dark ? kDark : kLight;
}

// The window manager's frame is none (the page draws its title bar); what is left of GTK's own
// is the resize border it draws without a compositor, and the pop-ups it opens for the page.
std::string look_css(const Palette& p) {
  const std::string bg = p.bg, edge = p.edge, surface = p.surface, text = p.text, line = p.line,
                    pick = p.pick;
  // A select's list is a window of its own, attached to the web view that opened it.
  const std::string list = "window.tw-page webkitwebview window";
  return "window.tw-page { background-color: " + bg + "; }\n" +
         "window.tw-page.solid-csd decoration, window.tw-page.solid-csd decoration:backdrop {"
         " background-color: " +
         bg + "; border-color: " + edge + "; box-shadow: none; }\n" + list + ", " + list +
         " scrolledwindow, " + list + " treeview.view, menu, .menu {" +
         " background-color: " + surface + "; color: " + text + "; }\n" + list +
         " scrolledwindow.frame, menu, .menu { border: 1px solid " + line + "; }\n" + list +
         " treeview.view:hover, " + list + " treeview.view:selected, menu menuitem:hover {" +
         " background-color: " + pick + "; color: #ffffff; }\n" +
         "menu menuitem:disabled, menu menuitem:disabled label { color: alpha(" + text +
         ", 0.5); }\n" + "menu separator { background-color: " + line + "; }\n";
}

// What WebKit tells pages for "prefers-color-scheme" on this desktop; the look before any page
// has ever said.
bool system_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  const std::string name = theme ? theme : "";
  g_free(theme);
  if (prefer_dark) return true;
  if (name.ends_with("-dark") || name.ends_with("-Dark")) return true;
  const auto env = process_env("GTK_THEME");
  return env && env->ends_with(":dark");
}

}  // namespace

void Shell::init_look() {
  look_ = session_.look().value_or(PageLook{"system", system_prefers_dark(), ""});
  look_css_ = gtk_css_provider_new();
  gtk_css_provider_load_from_data(look_css_, look_css(palette(look_)).c_str(), -1, nullptr);
  // Above the theme's own rules, below what a user sets for all programs.
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(look_css_),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void Shell::drop_look() {
  if (!look_css_) return;
  gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(),
                                               GTK_STYLE_PROVIDER(look_css_));
  g_object_unref(look_css_);
  look_css_ = nullptr;
}

PageLook Shell::page_look() const {
  PageLook now = look_;
  if (now.lang.empty()) now.lang = system_lang(process_env);
  return now;
}

void Shell::dress_window(ShellWindow& window, const WindowConfig& config) {
  // A see-through window shows what lies under it until its page paints.
  if (config.transparent) return;
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window.window)), "tw-page");
  webkit_web_view_set_background_color(window.view, &palette(look_).bg_rgba);
}

void Shell::apply_look(const PageLook& look) {
  const bool repaint = look.dark != look_.dark;
  look_ = look;
  if (repaint) {
    if (look_css_)
      gtk_css_provider_load_from_data(look_css_, look_css(palette(look_)).c_str(), -1, nullptr);
    for (const auto& w : windows_)
      if (gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(w->window)),
                                      "tw-page"))
        webkit_web_view_set_background_color(w->view, &palette(look_).bg_rgba);
  }
  // The tray menu speaks and looks as the page does, from its next showing on; telling it now
  // has it ready before then.
  if (tray_) tray_->push_menu_state(is_engine_paused(engine_state_));
}

}  // namespace tw
