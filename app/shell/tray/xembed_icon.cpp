#include "app/shell/tray/xembed_icon.hpp"

#include "core/log/panic_guard.hpp"

namespace tw {

// GtkStatusIcon is the only XEmbed tray icon GTK 3 has; it is deprecated but still works.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

XEmbedIcon::XEmbedIcon(GdkPixbuf* image, const std::string& tooltip, std::function<void()> left,
                       std::function<void()> right)
    : left_(std::move(left)), right_(std::move(right)) {
  GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(image);
  icon_ = G_OBJECT(icon);
  gtk_status_icon_set_tooltip_text(icon, tooltip.c_str());
  gtk_status_icon_set_title(icon, tooltip.c_str());
  // No gtk_status_icon_set_name: the icon is already realized (and docked, when a tray is
  // there), and naming it then takes its window down and up again, which GDK answers with a
  // critical when the tray maps it. The window carries the program's name anyway (g_set_prgname
  // in main).
  g_signal_connect(icon, "button-release-event",
                   G_CALLBACK((+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) {
                     auto& self = *static_cast<XEmbedIcon*>(data);
                     run_guarded([&] {
                       if (event->button == 1 && self.left_) self.left_();
                       if (event->button == 3 && self.right_) self.right_();
                     });
                     return TRUE;
                   })),
                   this);
}

XEmbedIcon::~XEmbedIcon() {
  g_signal_handlers_disconnect_by_data(icon_, this);
  gtk_status_icon_set_visible(GTK_STATUS_ICON(icon_), FALSE);
  g_object_unref(icon_);
}

void XEmbedIcon::set_visible(bool visible) {
  gtk_status_icon_set_visible(GTK_STATUS_ICON(icon_), visible);
}

bool XEmbedIcon::embedded() const {
  return gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon_));
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace tw
