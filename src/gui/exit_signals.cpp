#include "gui/exit_signals.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <initializer_list>

namespace kiv {
namespace {

gboolean exit_signal_cb(gpointer) {
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void exit_signals_install() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, exit_signal_cb, nullptr);
}

}  // namespace kiv
