#include "gui/exit_signals.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <initializer_list>

#include "platform/signals.h"

namespace kiv {
namespace {

gboolean exit_signal_cb(gpointer) {
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void exit_signals_install() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // Whoever started the program with a signal ignored wants it to go on
    // running at that signal.
    if (!platform::signal_ignored(signal)) g_unix_signal_add(signal, exit_signal_cb, nullptr);
  }
}

}  // namespace kiv
