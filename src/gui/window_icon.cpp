/*
 * Decodes each PNG image the context carries and sets the ones that decode as GTK's default icon
 * list for windows; images that fail to load are skipped.
 */
#include "gui/window_icon.h"

#include <gtk/gtk.h>

#include "shell/app_context.h"

namespace kiv {

void window_icon_install(const AppContext& context) {
  GList* icons = nullptr;
  for (const IconImage& image : context.icons) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) continue;
    if (gdk_pixbuf_loader_write(loader, image.png.data(), image.png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        // The pixbuf belongs to the loader and goes at its unref, so the list takes its own
        // reference, which g_list_free_full drops.
        icons = g_list_append(icons, g_object_ref(pixbuf));
      }
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (icons == nullptr) return;
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace kiv
